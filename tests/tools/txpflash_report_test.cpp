// txpflash-report on a small hand-written station log: a torn line, an
// adapter cut by a power cut, one serial number on two boards, an old line
// without begin, and values that try to put markup into the page; the days
// chosen; the files it writes. Logs made by the program itself are read in
// txpflash_report_station_test.cpp.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_runner.h"
#include "support/test_support.h"
#include "tools/txpflash-report/log_reader.h"
#include "tools/txpflash-report/report_html.h"
#include "tools/txpflash-report/report_text.h"

namespace {

// Sixty-four characters, the length of a SHA-256 written in hex. The Images table prints all of
// them, while the Boards table prints the first 16, so the two images must differ within those 16
// to be told apart there.
const std::string IMAGE_1 = std::string(64, 'a');
const std::string IMAGE_2 = std::string(64, 'b');
// The slash in the closing tag splits this text wherever it stands in a path. The input
// /srv/<script>alert(1)</script>.bin therefore has script>.bin as its last part, which is the name
// the expected text shows.
const std::string SCRIPT = "<script>alert(1)</script>";
const std::string LOG_NAME = SCRIPT + ".log";  // script>.log in the directory <script>alert(1)<

// Both paths are relative, so a test makes its TempDir first. The directory has to exist before
// the file is written, because LOG_NAME names a file inside it.
void WriteStationLog(const std::string& content) {
  std::filesystem::create_directory("<script>alert(1)<");
  txptest::WriteFile(LOG_NAME, content);
}

// Makes one begin line with its line end. The arguments go into the JSON unescaped, so a quote or
// backslash in one of them would break the line.
std::string Begin(const std::string& run, const std::string& time, const std::string& io,
                  const std::string& where = "01:00.0") {
  return R"({"event": "begin", "run_id": ")" + run + R"(", "time": ")" + time +
         R"(", "host": "st1", "where": ")" + where + R"(", "io_address": ")" + io +
         R"(", "operation": "a", "inputs": []})" + "\n";
}

const std::string STATION_LOG =
    Begin("r1", "2026-12-24T10:00:00.000Z", "0300") +
    R"({"event": "end", "run_id": "r1", "time": "2026-12-24T10:00:00.000Z", "host": "st1", )"
    R"("where": "01:00.0", "io_address": "0300", "operation": "a", "status": 0, "failure": null, )"
    R"("serial_typed": "n45001", "serial_after": "n45001", "bios_version_after": "1.05", )"
    R"("programmed_image": {"size": 131072, "sha256": ")" +
    IMAGE_1 +
    R"("}, "inputs": [)"
    R"({"name": "/srv/)" +
    SCRIPT + R"(.bin", "size": 131072, "sha256": ")" + IMAGE_1 +
    R"("}], )"
    R"("duration_s": 40})"
    "\n" +
    Begin("r1", "2026-12-24T10:01:00.000Z", "0400", "<b>02:00.0</b>") +
    R"({"event": "end", "run_id": "r1", "time": "2026-12-24T10:01:00.000Z", "host": "st1", )"
    R"("where": "<b>02:00.0</b>", "io_address": "0400", "operation": "a", "status": 1, )"
    R"("failure": {"code": "verify_mismatch", "address": 4096}, "serial_typed": "n45001", )"
    R"("serial_after": "n45001", "programmed_image": {"size": 131072, "sha256": ")" +
    IMAGE_1 +
    R"("}, "duration_s": 30})"
    "\n" +
    Begin("r2", "2026-12-25T09:00:00.000Z", "0300") +
    R"({"event": "end", "run_id": "r2", "time": "2026-12-25T09:00:00.0)"
    "\n"
    // A line from before begin lines were logged, with a duration no bar can show.
    R"({"time": "2026-12-25T09:30:00.000Z", "host": "st1", "where": "02:00.0", )"
    R"("io_address": "0400", "operation": "f", "status": 0, "serial_after": "n46\u001b[2J", )"
    R"("bios_version_after": "2.05", "inputs": [{"name": "nx46rom.bin", "size": 131072, )"
    R"("sha256": ")" +
    IMAGE_2 +
    R"("}], "duration_s": 1e300})"
    "\n";

// The whole output for STATION_LOG, column padding included, so one longer cell shifts its entire
// column. The ESC in n46 is shown as \x1B, which makes that cell ten characters wide. A cut board
// counts as failed in the table by day: on 2026-12-25 one board is done and one is cut, giving 1
// failed and a yield of 50.0%. The board without a serial number is listed last although it ran
// before n46.
const std::string STATION_TEXT =
    std::string() +
    "txpflash-report: 1 log, 7 lines, 1 malformed; 2026-12-24 to 2026-12-25; station st1, operator "
    "-\n"
    "\n"
    "Boards that need attention\n"
    "  serial  result                  when                 where                    attempts      "
    "                   why\n"
    "  n45001  done                    2026-12-24 10:00:00  st1 01:00.0 0300         10:00:00 done "
    "                   serial number also on another board\n"
    "  n45001  FAILED verify_mismatch  2026-12-24 10:01:00  st1 <b>02:00.0</b> 0400  10:01:00 "
    "FAILED verify_mismatch  failed verify_mismatch, serial number also on another board\n"
    "  (none)  cut                     2026-12-25 09:00:00  st1 01:00.0 0300         09:00:00 cut  "
    "                   cut: begun, never ended, no serial number\n"
    "\n"
    "Boards by day\n"
    "  day         boards  done  failed  first-pass yield  operations  retries\n"
    "  2026-12-24       2     1       1             50.0%           2        0\n"
    "  2026-12-25       2     1       1             50.0%           2        0\n"
    "\n"
    "Boards\n"
    "  serial      result                  when                 where                    serial "
    "before  serial after  image        version  gen  sha256            verified  attempts\n"
    "  n45001      done                    2026-12-24 10:00:00  st1 01:00.0 0300         -         "
    "     n45001        script>.bin  1.05     -    aaaaaaaaaaaaaaaa  -         10:00:00 done\n"
    "  n45001      FAILED verify_mismatch  2026-12-24 10:01:00  st1 <b>02:00.0</b> 0400  -         "
    "     n45001        (unnamed)    -        -    aaaaaaaaaaaaaaaa  -         10:01:00 FAILED "
    "verify_mismatch\n"
    "  n46\\x1B[2J  done                    2026-12-25 09:30:00  st1 02:00.0 0400         -        "
    "      n46\\x1B[2J    nx46rom.bin  2.05     -    bbbbbbbbbbbbbbbb  -         09:30:00 done\n"
    "  (none)      cut                     2026-12-25 09:00:00  st1 01:00.0 0300         -         "
    "     -             -            -        -    -                 -         09:00:00 cut\n"
    "\n"
    "Serial numbers on more than one board\n"
    "  serial  where                    first seen           result\n"
    "  n45001  st1 01:00.0 0300         2026-12-24 10:00:00  done\n"
    "  n45001  st1 <b>02:00.0</b> 0400  2026-12-24 10:01:00  FAILED verify_mismatch\n"
    "\n"
    "Images\n"
    "  sha256                                                            file         version  gen "
    " boards done  boards failed\n"
    "  " +
    IMAGE_1 +
    "  script>.bin  1.05     -              1              1\n"
    "  " +
    IMAGE_2 +
    "  nx46rom.bin  2.05     -              1              0\n"
    "\n"
    "Malformed lines\n"
    "  line                             why\n"
    "  " +
    LOG_NAME + ":6  not a whole JSON line (torn or cut short?)\n";

// Runs the built program itself, so the tests see what a user would: exit status, standard output
// and standard error.
txptest::RunResult RunReport(const std::vector<std::string>& args) {
  return txptest::RunProgram(TXPFLASH_REPORT_BINARY, args);
}

// The log covers two days and --all asks for both. The torn line is reported in the text alone:
// standard error stays empty and the exit status stays 0.
TEST(TxpflashReport, TextCountsEachAdapterAndNamesWhatNeedsALook) {
  txptest::TempDir dir;
  WriteStationLog(STATION_LOG);
  txptest::RunResult run = RunReport({"--all", LOG_NAME});
  EXPECT_EQ(STATION_TEXT, run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(0, run.exitStatus);
}

// Every element of the page, with its namespace, and all of its text.
void Walk(xmlNode* node, std::set<std::string>* elements, std::string* text) {
  // Goes along the siblings and calls itself for the children, so the root element is enough to
  // reach the whole tree. A null node ends the loop at once.
  for (; nullptr != node; node = node->next) {
    if (XML_ELEMENT_NODE == node->type) {
      // An element without a namespace is recorded with an empty one, as " b" for instance, which
      // matches no expected entry and so fails the comparison.
      std::string ns = nullptr != node->ns ? reinterpret_cast<const char*>(node->ns->href) : "";
      elements->insert(ns + " " + reinterpret_cast<const char*>(node->name));
      // rfind with position 0 looks only at the start of the name: "onclick" gives 0 and fails,
      // while a name with "on" further in gives npos and passes.
      for (xmlAttr* attribute = node->properties; nullptr != attribute;
           attribute = attribute->next) {
        EXPECT_NE(0, std::string(reinterpret_cast<const char*>(attribute->name)).rfind("on", 0))
            << "an event handler attribute";
      }
    } else if (XML_TEXT_NODE == node->type) {
      *text += reinterpret_cast<const char*>(node->content);
    }
    Walk(node->children, elements, text);
  }
}

TEST(TxpflashReport, PageIsWellFormedAndTheLogsTextStaysText) {
  txptest::TempDir dir;
  WriteStationLog(STATION_LOG);
  txptest::RunResult run = RunReport({"--all", "--html", "report.html", LOG_NAME});
  ASSERT_EQ(0, run.exitStatus) << run.err;
  // With an output file named, the text report is not printed as well.
  EXPECT_EQ("", run.out);
  std::string page = txptest::ReadFile("report.html");

  // The page is read as XML because an HTML parser would quietly repair broken markup.
  // XML_PARSE_NONET keeps the parser from fetching anything over the network, and
  // XML_PARSE_NOERROR keeps its messages out of the test output.
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  xmlDocPtr doc = xmlCtxtReadMemory(parser, page.data(), static_cast<int>(page.size()),
                                    "report.html", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  ASSERT_NE(nullptr, doc);
  // Namespace errors do not stop libxml2 from returning a document, so nsWellFormed is checked
  // besides the null test. Both flags live in the parser context and must be read before it is
  // freed.
  EXPECT_TRUE(parser->wellFormed && parser->nsWellFormed);
  std::set<std::string> elements;
  std::string text;
  Walk(xmlDocGetRootElement(doc), &elements, &text);
  xmlFreeDoc(doc);
  xmlFreeParserCtxt(parser);

  // The trailing space is the separator Walk puts between namespace and name. It keeps the title
  // of the page apart from the title inside a drawing, as both are expected.
  const std::string xhtml = "http://www.w3.org/1999/xhtml ";
  const std::string svg = "http://www.w3.org/2000/svg ";
  std::set<std::string> expected;
  for (const char* name : {"html", "head", "meta", "title", "style", "body", "h1", "h2", "p", "ul",
                           "li", "code", "table", "thead", "tbody", "tr", "th", "td", "span"}) {
    expected.insert(xhtml + name);
  }
  for (const char* name : {"svg", "text", "rect", "title", "line"}) {
    expected.insert(svg + name);
  }
  // The sets must be equal, so an element that disappears from the page fails the test just as an
  // added one does.
  EXPECT_EQ(expected, elements);  // no script, no b: nothing the log's text could add
  EXPECT_NE(std::string::npos, text.find(LOG_NAME));
  EXPECT_NE(std::string::npos, text.find("script>.bin"));
  // The parser has already decoded the entities, so finding the tags as plain text shows that the
  // page carried them escaped.
  EXPECT_NE(std::string::npos, text.find("<b>02:00.0</b>"));
  // XML 1.0 does not allow ESC even as a character reference, so the page has to spell it out as
  // visible text.
  EXPECT_NE(std::string::npos, text.find("n46\\x1B[2J"));
  EXPECT_NE(std::string::npos, text.find(LOG_NAME + ":6"));  // the torn line, named
}

// The log holds a single begin line, which is a cut operation, and still gives 0: the exit status
// tells about files and arguments, not about how the boards fared.
TEST(TxpflashReport, ExitStatusSaysWhetherEveryLogWasRead) {
  txptest::TempDir dir;
  txptest::WriteFile("station.log", Begin("r1", "2026-12-24T10:00:00.000Z", "0300"));
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string err;
  };
  const std::string usage =
      "usage: txpflash-report [--day DAY | --since DAY --until DAY | --all] [--html FILE]\n"
      "                       [--csv FILE] [--csv-operations FILE] [--json FILE] LOG...\n";
  // Status 1 means a file could not be read or written, 2 that the command line was wrong. Only
  // the latter prints the usage. One unreadable log is enough for 1 even when another was read,
  // --htm is not taken as short for --html, and --csv= with nothing after it counts as a missing
  // name.
  const Case cases[] = {
      {{"station.log"}, 0, ""},
      {{"station.log", "gone.log"},
       1,
       "txpflash-report: cannot read gone.log: No such file or directory\n"},
      {{"."}, 1, "txpflash-report: cannot read .: Is a directory\n"},
      {{"--html", "no/such/dir/page.html", "station.log"},
       1,
       "txpflash-report: cannot write no/such/dir/page.html: No such file or directory\n"},
      {{}, 2, "txpflash-report: no log named\n" + usage},
      {{"--html"}, 2, "txpflash-report: --html needs a file name\n" + usage},
      {{"--htm", "station.log"}, 2, "txpflash-report: unknown option \"--htm\"\n" + usage},
      {{"--day", "24.12.2026", "station.log"},
       2,
       "txpflash-report: --day takes a day as 2026-12-24, not \"24.12.2026\"\n" + usage},
      {{"--since"}, 2, "txpflash-report: --since needs a day\n" + usage},
      {{"--csv=", "station.log"}, 2, "txpflash-report: --csv needs a file name\n" + usage},
  };
  // The checks in this loop do not stop the test, so every case runs, and the trace names the
  // arguments of the one that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    txptest::RunResult run = RunReport(c.args);
    EXPECT_EQ(c.exitStatus, run.exitStatus);
    EXPECT_EQ(c.err, run.err);
  }
}

// Each file the report writes replaces what was there whole, with mode 0644
// at most: a planted symbolic link is replaced, never written through, and a
// FIFO or a file of another user is refused.
TEST(TxpflashReport, FilesItWritesAreReplacedNeverWrittenThrough) {
  txptest::TempDir dir;
  txptest::WriteFile("station.log", Begin("r1", "2026-12-24T10:00:00.000Z", "0300"));
  txptest::WriteFile("victim", "kept");
  std::filesystem::create_symlink("victim", "page.html");
  // The program inherits the umask. With 022 in force a file created with 0666 would also end up
  // as 0644, so the mask is cleared to see the mode the program itself asks for.
  umask(0);
  txptest::RunResult run = RunReport({"--html", "page.html", "--json", "out.json", "station.log"});
  umask(022);
  EXPECT_EQ(0, run.exitStatus) << run.err;
  EXPECT_EQ("kept", txptest::ReadFile("victim"));
  struct stat info {};
  for (const char* name : {"page.html", "out.json"}) {
    // lstat looks at the name itself. stat would follow a link left in place and report victim as
    // a regular file.
    ASSERT_EQ(0, lstat(name, &info));
    EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
    // The mask 07777 takes in the setuid, setgid and sticky bits too, so none of them may be set.
    EXPECT_EQ(0644u, info.st_mode & 07777) << name;
  }
  // Nothing reads from this FIFO, so a program that simply opened it for writing would hang here
  // instead of being refused.
  ASSERT_EQ(0, mkfifo("fifo.csv", 0600));
  txptest::WriteFile("theirs.csv", "theirs");
  if (0 == geteuid()) {
    ASSERT_EQ(0, chown("theirs.csv", 65534, 65534));
  }
  for (const char* name : {"fifo.csv", "theirs.csv"}) {
    if (0 != geteuid() && std::string("theirs.csv") == name) {
      continue;  // only root can give a file away
    }
    txptest::RunResult refused = RunReport({"--csv", name, "station.log"});
    EXPECT_EQ(1, refused.exitStatus) << name;
    // Only the start of the message is compared, since the reason that follows differs between a
    // FIFO and a file of another user.
    EXPECT_EQ(0u, refused.err.rfind(std::string("txpflash-report: cannot write ") + name + ": "))
        << refused.err;
  }
  EXPECT_EQ("theirs", txptest::ReadFile("theirs.csv"));
}

// Every output of two logs over four days, byte for byte as kept in
// tests/tools/data: a station's three days written by txpflash (an NXA4502's
// two chips, a rerun, a failed flash retried, a power cut; each day its own
// runs and operator, the last at another station) and an old station's lines
// with times in other forms than txpflash writes, and a torn line.
TEST(TxpflashReport, EveryOutputOfSeveralDaysIsWrittenAsKept) {
  txptest::TempDir dir;
  const std::filesystem::path data = TXP_REPORT_DATA_DIR;
  for (const char* log : {"old.log", "stations.log"}) {
    // The report prints a log's name as it was given. Copying the logs here lets them be named
    // without a directory, so the kept outputs hold no path of the machine.
    std::filesystem::copy_file(data / log, log);
  }
  const std::vector<std::string> window = {"--since", "2026-12-22", "--until", "2026-12-23"};
  struct Case {
    std::string expected;  // the file in data
    std::vector<std::string> days;
    std::string option;  // the output's, or empty for the text
  };
  const Case cases[] = {
      {"all.txt", {"--all"}, ""},
      {"last-day.txt", {}, ""},
      {"window.txt", window, ""},
      {"all.html", {"--all"}, "--html"},
      {"window.html", window, "--html"},
      {"all.csv", {"--all"}, "--csv"},
      {"all-operations.csv", {"--all"}, "--csv-operations"},
      {"all.json", {"--all"}, "--json"},
      {"window.json", window, "--json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    std::vector<std::string> args = c.days;
    // An empty option means the text on standard output is compared. The other cases all write to
    // the same file, out, each run replacing that of the run before.
    if (!c.option.empty()) {
      args.insert(args.end(), {c.option, "out"});
    }
    args.insert(args.end(), {"old.log", "stations.log"});
    txptest::RunResult run = RunReport(args);
    // This stops the whole test, since after a failed run the file out could still be the one from
    // an earlier case.
    ASSERT_EQ(0, run.exitStatus) << run.err;
    EXPECT_EQ(txptest::ReadFile(data / c.expected),
              c.option.empty() ? run.out : txptest::ReadFile("out"));
  }
}

TEST(LogReader, LinesThatAreNoEventAreNamedWithTheirReason) {
  // Each line fails for one reason alone. The third has an "io_address" but no "time", which shows
  // that one of the two missing is enough.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1, 2]", "not a JSON object"},
      {R"({"event": "middle", "time": "t", "io_address": "0300"})",
       "\"event\" is neither \"begin\" nor \"end\""},
      {R"({"event": "begin", "io_address": "0300"})", "no \"time\" or no \"io_address\""},
      {R"({"event": "end", "run_id": "r", "time": "t", "io_address": "0300"})",
       "an end line with neither \"failure\" nor \"status\""},
  };
  // One reader parses every case, so a refused line must leave nothing behind that changes how the
  // next is judged.
  txpreport::LogReader reader;
  for (const auto& [line, reason] : cases) {
    txpreport::ParsedLine parsed = reader.ParseLine(line, 0, 1);
    // A parsed line that holds a string was refused, and the string is the reason. The check has
    // to stop the test, because std::get throws when the variant holds something else.
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << line;
    EXPECT_EQ(reason, std::get<std::string>(parsed)) << line;
  }
}

// Collects what the reader hands on.
class Collected : public txpreport::LogSink {
 public:
  void Event(txpreport::LogEvent&& event) override { events.push_back(std::move(event)); }
  void Malformed(txpreport::MalformedLine&& line) override { malformed.push_back(std::move(line)); }
  std::vector<txpreport::LogEvent> events;
  std::vector<txpreport::MalformedLine> malformed;
};

// Lines longer than any txpflash writes, whole in one block or spread over
// several, and a last line without its line end.
TEST(LogReader, EndlessLinesAreCountedNotKept) {
  const std::string begin = Begin("r", "2026-12-24T10:00:00.000Z", "0300");
  // Ten bytes over the limit for the first overlong line, five times the limit for the second.
  const std::string endless(txpreport::MAX_LINE_BYTES + 10, 'x');
  const std::string huge(5 * txpreport::MAX_LINE_BYTES, 'x');
  Collected collected;
  txpreport::LogReader reader;
  size_t lines = reader.ReadText(
      endless + "\n" + begin + huge + "\n" + begin + begin.substr(0, begin.size() - 1), 0,
      &collected);
  EXPECT_EQ(5u, lines);
  ASSERT_EQ(2u, collected.malformed.size());
  EXPECT_EQ(1u, collected.malformed[0].line);
  EXPECT_EQ(3u, collected.malformed[1].line);
  ASSERT_EQ(3u, collected.events.size());
  EXPECT_EQ(5u, collected.events[2].line);
}

TEST(HtmlReport, XmlTextEscapesMarkupControlsAndBytesThatAreNoUtf8) {
  // 0x7F is escaped although XML would allow it. \xC3 starts a two-byte character, but the bracket
  // after it cannot continue one, so only \xC3 is escaped and the bracket stays. \xED\xA0\x80
  // would be the surrogate U+D800, which is not valid UTF-8, so all three bytes are escaped. The
  // literals are split where a following letter or digit would otherwise be read as part of the
  // hex escape.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&#39;&lt;/a&gt;"},
      {"a\x01\x7F"
       "b",
       "a\\x01\\x7Fb"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"\xFF\xC3(\xED\xA0\x80", "\\xFF\\xC3(\\xED\\xA0\\x80"},
  };
  for (const auto& [value, escaped] : cases) {
    EXPECT_EQ(escaped, txpreport::XmlText(value));
  }
}

TEST(TextReport, PrintableEscapesEveryControlButLeavesOtherText) {
  // The cases sit on the edges of the escaped ranges. U+009B is a control while U+00A0, just past
  // the last C1 control, is left alone. U+202A, U+202E, U+2066 and U+2069 are escaped, while their
  // neighbours U+2029, U+202F and U+206A pass unchanged. A tab is escaped as well.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"n45\x1B[2J\t\x7F", "n45\\x1B[2J\\x09\\x7F"},
      {"\xC2\x9B"
       "31m",
       "\\xC2\\x9B31m"},  // CSI as a UTF-8 C1 control
      {"caf\xC3\xA9 \xC2\xA0", "caf\xC3\xA9 \xC2\xA0"},
      // bidirectional overrides and isolates, which reorder what follows them
      {"n45\xE2\x80\xAE"
       "100",
       "n45\\xE2\\x80\\xAE100"},
      {"\xE2\x80\xAA\xE2\x81\xA6\xE2\x81\xA9", "\\xE2\\x80\\xAA\\xE2\\x81\\xA6\\xE2\\x81\\xA9"},
      {"\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xAA", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xAA"},
  };
  for (const auto& [value, shown] : cases) {
    EXPECT_EQ(shown, txpreport::Printable(value));
  }
}

}  // namespace
