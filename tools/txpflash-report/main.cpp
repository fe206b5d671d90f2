// txpflash-report: what a programming station's run logs say about its
// boards, per day and per board, as text, one HTML page, CSV or JSON.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "common/version.h"
#include "tools/txpflash-report/log_reader.h"
#include "tools/txpflash-report/output_file.h"
#include "tools/txpflash-report/report_export.h"
#include "tools/txpflash-report/report_html.h"
#include "tools/txpflash-report/report_text.h"
#include "tools/txpflash-report/station_report.h"

namespace {

constexpr int LOGS_READ = 0;
// Also the status when an output file could not be written.
constexpr int A_FILE_UNREADABLE = 1;
constexpr int USAGE_ERROR = 2;

constexpr const char* USAGE =
    "usage: txpflash-report [--day DAY | --since DAY --until DAY | --all] [--html FILE]\n"
    "                       [--csv FILE] [--csv-operations FILE] [--json FILE] LOG...\n";

constexpr const char* HELP =
    "Reports the boards of the last day the logs show (or of the days chosen): those that\n"
    "need attention first, then per day boards done and failed, first-pass yield,\n"
    "operations and retries; each board's last result, image and attempts; serial\n"
    "numbers on two boards; the images used. DAY is as 2026-12-24 (UTC).\n"
    "  --day DAY            that day only\n"
    "  --since DAY          from that day on\n"
    "  --until DAY          up to that day\n"
    "  --all                every day of the logs\n"
    "  --html FILE          the report as one HTML page\n"
    "  --csv FILE           one row per board (FILE - is standard output)\n"
    "  --csv-operations FILE  one row per operation\n"
    "  --json FILE          the days, boards and operations as one JSON document\n"
    "  --version            print the version\n";

struct Options {
  std::vector<std::string> logs;
  txpreport::Window window;
  std::string htmlFile, csvFile, operationsCsvFile, jsonFile;
  // Any output option replaces the text report, even with "-", so that standard output then
  // carries just the format asked for.
  bool TextWanted() const {
    return htmlFile.empty() && csvFile.empty() && operationsCsvFile.empty() && jsonFile.empty();
  }
};

int UsageError(const std::string& fault) {
  std::cerr << "txpflash-report: " << txpreport::Printable(fault) << "\n" << USAGE;
  return USAGE_ERROR;
}

// Checks the form and the ranges, not the length of the month: 2026-02-31 passes, 2026-13-01 does
// not. The fixed width makes such days sort as text in date order.
bool IsDay(const std::string& text) {
  static const std::regex DAY("[0-9]{4}-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])");
  return std::regex_match(text, DAY);
}

// The option's value, from "--name value" or "--name=value"; false when it has none.
bool TakeValue(int argc, char** argv, int* i, const std::string& name, std::string* value,
               bool* matched) {
  // The "=" is part of the prefix compared, so "--csv" does not match "--csv-operations=x". An
  // argument that is not this option returns true with *matched false, which lets the caller try
  // the next name.
  std::string argument = argv[*i];
  *matched = argument == name || 0 == argument.rfind(name + "=", 0);
  if (!*matched) {
    return true;
  }
  if (argument == name) {
    // Advances the caller's index, so the value is not taken for a log afterwards. Whatever comes
    // next is the value, even with a leading dash: "--csv -" works, and "--html --all" names a
    // file "--all".
    if (++*i == argc) {
      return false;
    }
    *value = argv[*i];
  } else {
    *value = argument.substr(name.size() + 1);
  }
  // An empty value counts as none, so "--html=" is a usage error and cannot pass for an option not
  // given.
  return !value->empty();
}

// The value pointer leads into the caller's Options or to the local day, so these entries must not
// outlive the call that builds them.
struct ValueOption {
  std::string name;
  std::string* value;
  bool isDay;
};

// Returns -1 when the argument was an option with a value that was taken,
// else the exit status of a usage error, or 0 when it was no such option.
int TakeValueOption(int argc, char** argv, int* i, Options* options) {
  std::string day;
  const ValueOption known[] = {{"--html", &options->htmlFile, false},
                               {"--csv", &options->csvFile, false},
                               {"--csv-operations", &options->operationsCsvFile, false},
                               {"--json", &options->jsonFile, false},
                               {"--day", &day, true},
                               {"--since", &options->window.since, true},
                               {"--until", &options->window.until, true}};
  for (const ValueOption& option : known) {
    bool matched = false;
    if (!TakeValue(argc, argv, i, option.name, option.value, &matched)) {
      return UsageError(option.name + (option.isDay ? " needs a day" : " needs a file name"));
    }
    if (!matched) {
      continue;
    }
    // The value is already stored by now, which does no harm because a usage error ends the run.
    if (option.isDay && !IsDay(*option.value)) {
      return UsageError(option.name + " takes a day as 2026-12-24, not \"" + *option.value + "\"");
    }
    // Sets both ends of the window. Later options overwrite earlier ones, so "--day 2026-12-24
    // --until 2026-12-26" covers three days.
    if (option.value == &day) {
      options->window.since = options->window.until = day;
    }
    return -1;
  }
  return 0;
}

// Returns -1 when the run goes on, else the exit status.
int ParseArguments(int argc, char** argv, Options* options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // An empty argument is tested first because it has no first character to look at; it counts as
    // a log name and fails when opened. After "--", names with a leading dash are logs as well.
    if (optionsEnded || argument.empty() || '-' != argument[0]) {
      options->logs.push_back(argument);
    } else if ("--" == argument) {
      optionsEnded = true;
    } else if ("--help" == argument || "-h" == argument) {
      // Ends the run at once with status 0, whatever arguments follow.
      std::cout << USAGE << HELP;
      return LOGS_READ;
    } else if ("--version" == argument) {
      std::cout << "txpflash-report " TXP_VERSION "\n";
      return LOGS_READ;
    } else if ("--all" == argument) {
      // The earliest day IsDay would accept. The upper end is left alone, so "--all --until DAY"
      // still stops at that day.
      options->window.since = "0000-01-01";
    } else if (int taken = TakeValueOption(argc, argv, &i, options); taken >= 0) {
      // 0 means that no option matched. A positive value is a usage error already printed, so it
      // is passed on without a second message. On -1 the loop continues after the value taken.
      return 0 == taken ? UsageError("unknown option \"" + argument + "\"") : taken;
    }
  }
  if (options->logs.empty()) {
    return UsageError("no log named");
  }
  return -1;
}

// Reads every log into the builder; false when one could not be read whole.
bool ReadLogs(const std::vector<std::string>& logs, txpreport::ReportBuilder* builder,
              std::vector<std::string>* read) {
  // Shared by all logs, so its block is allocated once.
  txpreport::LogReader reader;
  bool all = true;
  for (const std::string& log : logs) {
    int fd = open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    // A directory can be opened for reading and would fail just at the first read; testing for it
    // here gives the proper message.
    if (fd < 0 || 0 != fstat(fd, &info) || S_ISDIR(info.st_mode)) {
      std::cerr << "txpflash-report: cannot read " << txpreport::Printable(log) << ": "
                << strerror(fd < 0 ? errno : EISDIR) << "\n";
      if (fd >= 0) {
        close(fd);
      }
      // The other logs are still read and reported; the failure shows in the exit status.
      all = false;
      continue;
    }
    bool readFailed = false;
    // The log's number is its index in read, where its name goes below. Unreadable logs take no
    // number: of a, b and c with b unreadable, c is log 1 and read holds a and c.
    builder->AddLines(reader.ReadFile(fd, read->size(), builder, &readFailed));
    close(fd);
    if (readFailed) {
      std::cerr << "txpflash-report: cannot read all of " << txpreport::Printable(log) << "\n";
      all = false;
    }
    // Also done after a failed read, because events already handed to the builder carry this
    // number.
    read->push_back(log);
  }
  return all;
}

using Writer = std::function<void(const txpreport::StationReport&, std::ostream&)>;

bool WriteFile(const std::string& path, const txpreport::StationReport& report,
               const Writer& write) {
  txpreport::OutputFile file(path);
  if (file.Open()) {
    // Errors while writing are not looked at here: the file's buffer remembers them and Commit
    // reports them.
    write(report, file.Stream());
    if (file.Commit()) {
      return true;
    }
  }
  std::cerr << "txpflash-report: cannot write " << txpreport::Printable(path) << ": "
            << file.Failure() << "\n";
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int status = ParseArguments(argc, argv, &options);
  // 0 is an answer too, after --help or --version, so everything but -1 ends the run.
  if (status >= 0) {
    return status;
  }
  txpreport::ReportBuilder builder(options.window);
  std::vector<std::string> read;
  // A log that failed does not prevent the report, which covers whatever could be read.
  status = ReadLogs(options.logs, &builder, &read) ? LOGS_READ : A_FILE_UNREADABLE;
  txpreport::StationReport report = builder.Finish(read);
  if (options.TextWanted()) {
    txpreport::WriteTextReport(report, std::cout);
    return status;
  }
  const std::vector<std::pair<std::string, Writer>> outputs = {
      {options.htmlFile, txpreport::WriteHtmlReport},
      {options.csvFile, txpreport::WriteBoardsCsv},
      {options.operationsCsvFile, txpreport::WriteOperationsCsv},
      {options.jsonFile, txpreport::WriteJsonReport}};
  // Written in this fixed order, not that of the command line. Several outputs given as "-" follow
  // one another on standard output.
  for (const auto& [path, write] : outputs) {
    if (!path.empty() && !WriteFile(path, report, write)) {
      // The remaining outputs are still tried.
      status = A_FILE_UNREADABLE;
    }
  }
  return status;
}
