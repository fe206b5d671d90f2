// txpflash-report: what a programming station's run logs say, per day and in
// total, per serial number and per image, as text or as one HTML page.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "common/version.h"
#include "tools/txpflash-report/log_reader.h"
#include "tools/txpflash-report/report_html.h"
#include "tools/txpflash-report/report_text.h"
#include "tools/txpflash-report/station_report.h"

namespace {

// The statuses are zero or more, which leaves -1 free for ParseArguments to say that the run goes
// on.
constexpr int LOGS_READ = 0;
constexpr int A_FILE_UNREADABLE = 1;
constexpr int USAGE_ERROR = 2;

constexpr const char* USAGE = "usage: txpflash-report [--html FILE] LOG...\n";

struct Options {
  std::vector<std::string> logs;
  std::string htmlFile;
};

// Printable escapes control characters, so that echoing an argument cannot drive the terminal.
int UsageError(const std::string& fault) {
  std::cerr << "txpflash-report: " << txpreport::Printable(fault) << "\n" << USAGE;
  return USAGE_ERROR;
}

// Returns -1 when the run goes on, else the exit status.
int ParseArguments(int argc, char** argv, Options* options) {
  // Set by "--"; every later argument is a log, even one whose name starts with a dash.
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    // The empty check has to come before argument[0] is judged; an empty argument goes to the logs
    // and fails there when it is opened.
    if (optionsEnded || argument.empty() || '-' != argument[0]) {
      options->logs.push_back(argument);
    } else if ("--" == argument) {
      optionsEnded = true;
    } else if ("--help" == argument || "-h" == argument) {
      std::cout << USAGE
                << "Reports adapters begun, done, failed and cut, per day and in total; each\n"
                   "serial number's last result; serial numbers seen twice; the images used.\n"
                   "  --html FILE  write the report as one HTML page to FILE instead\n"
                   "  --version    print the version\n";
      return LOGS_READ;
    } else if ("--version" == argument) {
      std::cout << "txpflash-report " TXP_VERSION "\n";
      return LOGS_READ;
    } else if ("--html" == argument) {
      // Takes the next argument whatever it looks like, a leading dash included. When the option
      // is repeated, the last file counts.
      if (++i == argc) {
        return UsageError("--html needs a file name");
      }
      options->htmlFile = argv[i];
    } else if (0 == argument.rfind("--html=", 0)) {
      // Seven is the length of "--html=".
      options->htmlFile = argument.substr(7);
      if (options->htmlFile.empty()) {
        return UsageError("--html needs a file name");
      }
    } else {
      return UsageError("unknown option \"" + argument + "\"");
    }
  }
  if (options->logs.empty()) {
    return UsageError("no log named");
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int status = ParseArguments(argc, argv, &options);
  if (status >= 0) {
    return status;
  }
  status = LOGS_READ;
  txpreport::LogContents contents;
  std::vector<std::string> read;
  // A log that cannot be opened costs the exit status but not the report: the loop goes on with
  // the next one, and the failed log is left out of read.
  for (const std::string& log : options.logs) {
    std::ifstream in(log, std::ios::binary);
    std::error_code ignored;
    // On Linux a directory can be opened as a stream, so it needs a check of its own. As that open
    // succeeded, errno says nothing about it and EISDIR is named instead.
    if (!in || std::filesystem::is_directory(log, ignored)) {
      std::cerr << "txpflash-report: cannot read " << txpreport::Printable(log) << ": "
                << (in ? strerror(EISDIR) : strerror(errno)) << "\n";
      status = A_FILE_UNREADABLE;
      continue;
    }
    txpreport::ReadLog(in, log, &contents);
    if (in.bad()) {
      std::cerr << "txpflash-report: cannot read all of " << txpreport::Printable(log) << "\n";
      status = A_FILE_UNREADABLE;
    }
    read.push_back(log);
  }
  // contents is moved from here and must not be used afterwards.
  txpreport::StationReport report = txpreport::BuildReport(read, std::move(contents));
  if (options.htmlFile.empty()) {
    txpreport::WriteTextReport(report, std::cout);
    return status;
  }
  std::ofstream page(options.htmlFile, std::ios::binary | std::ios::trunc);
  if (page) {
    txpreport::WriteHtmlReport(report, page);
    // Closing writes out what is still buffered, so that a full disk shows in the stream's state
    // before the test below.
    page.close();
  }
  if (!page) {
    std::cerr << "txpflash-report: cannot write " << txpreport::Printable(options.htmlFile) << ": "
              << strerror(errno) << "\n";
    // Replaces the status of the logs: without the page the run has failed even if each log was
    // read.
    return A_FILE_UNREADABLE;
  }
  return status;
}
