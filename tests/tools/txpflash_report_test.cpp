// txpflash-report on a small station log: a torn line, an adapter cut by a
// power cut, one serial number written to two adapters and typed twice, an
// old line without begin, and values that try to put markup into the page.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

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

const std::string IMAGE_1 = std::string(64, 'a');
const std::string IMAGE_2 = std::string(64, 'b');
const std::string SCRIPT = "<script>alert(1)</script>";
const std::string LOG_NAME = SCRIPT + ".log";  // script>.log in the directory <script>alert(1)<

void WriteStationLog(const std::string& content) {
  std::filesystem::create_directory("<script>alert(1)<");
  txptest::WriteFile(LOG_NAME, content);
}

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

const std::string STATION_TEXT =
    "txpflash-report: 1 log, 7 lines, 1 malformed\n"
    "  " +
    LOG_NAME +
    ":6: not a whole JSON line (torn or cut short?)\n"
    "\n"
    "Adapters by day\n"
    "  day         begun  done  failed  cut\n"
    "  2026-12-24      2     1       1    0\n"
    "  2026-12-25      2     1       0    1\n"
    "  total           4     2       1    1\n"
    "\n"
    "Failures by code\n"
    "  day         code             count\n"
    "  2026-12-24  verify_mismatch      1\n"
    "  total       verify_mismatch      1\n"
    "\n"
    "Serial numbers, each with its last result\n"
    "  serial      result                  time                      where           io    image "
    "sha256\n"
    "  n45001      FAILED verify_mismatch  2026-12-24T10:01:00.000Z  <b>02:00.0</b>  0400  " +
    IMAGE_1 +
    "\n"
    "  n46\\x1B[2J  done                    2026-12-25T09:30:00.000Z  02:00.0         0400  " +
    IMAGE_2 +
    "\n"
    "\n"
    "Cut: begun, never ended (power cut or killed)\n"
    "  time                      host  where    io    operation  run  begin line\n"
    "  2026-12-25T09:00:00.000Z  st1   01:00.0  0300  a          r2   " +
    LOG_NAME +
    ":5\n"
    "\n"
    "Serial numbers seen twice\n"
    "  n45001: written to 2 adapters in run r1\n"
    "      2026-12-24T10:00:00.000Z  01:00.0         0300  done\n"
    "      2026-12-24T10:01:00.000Z  <b>02:00.0</b>  0400  FAILED verify_mismatch\n"
    "  n45001: typed 2 times\n"
    "      2026-12-24T10:00:00.000Z  01:00.0         0300  done\n"
    "      2026-12-24T10:01:00.000Z  <b>02:00.0</b>  0400  FAILED verify_mismatch\n"
    "\n"
    "Images programmed\n"
    "  sha256                                                            version  adapters  done  "
    "files\n"
    "  " +
    IMAGE_1 + "  1.05     2         1     /srv/" + SCRIPT +
    ".bin\n"
    "  " +
    IMAGE_2 + "  2.05     1         1     nx46rom.bin\n";

txptest::RunResult RunReport(const std::vector<std::string>& args) {
  return txptest::RunProgram(TXPFLASH_REPORT_BINARY, args);
}

TEST(TxpflashReport, TextCountsEachAdapterAndNamesWhatNeedsALook) {
  txptest::TempDir dir;
  WriteStationLog(STATION_LOG);
  txptest::RunResult run = RunReport({LOG_NAME});
  EXPECT_EQ(STATION_TEXT, run.out);
  EXPECT_EQ("", run.err);
  EXPECT_EQ(0, run.exitStatus);
}

// Every element of the page, with its namespace, and all of its text.
void Walk(xmlNode* node, std::set<std::string>* elements, std::string* text) {
  for (; nullptr != node; node = node->next) {
    if (XML_ELEMENT_NODE == node->type) {
      std::string ns = nullptr != node->ns ? reinterpret_cast<const char*>(node->ns->href) : "";
      elements->insert(ns + " " + reinterpret_cast<const char*>(node->name));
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
  txptest::RunResult run = RunReport({"--html", "report.html", LOG_NAME});
  ASSERT_EQ(0, run.exitStatus) << run.err;
  EXPECT_EQ("", run.out);
  std::string page = txptest::ReadFile("report.html");

  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  xmlDocPtr doc = xmlCtxtReadMemory(parser, page.data(), static_cast<int>(page.size()),
                                    "report.html", nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  ASSERT_NE(nullptr, doc);
  EXPECT_TRUE(parser->wellFormed && parser->nsWellFormed);
  std::set<std::string> elements;
  std::string text;
  Walk(xmlDocGetRootElement(doc), &elements, &text);
  xmlFreeDoc(doc);
  xmlFreeParserCtxt(parser);

  const std::string xhtml = "http://www.w3.org/1999/xhtml ";
  const std::string svg = "http://www.w3.org/2000/svg ";
  std::set<std::string> expected;
  for (const char* name : {"html", "head", "meta", "title", "style", "body", "h1", "h2", "p", "ul",
                           "li", "code", "table", "thead", "tbody", "tr", "th", "td", "span"}) {
    expected.insert(xhtml + name);
  }
  for (const char* name : {"svg", "text", "rect", "title"}) {
    expected.insert(svg + name);
  }
  EXPECT_EQ(expected, elements);  // no script, no b: nothing the log's text could add
  EXPECT_NE(std::string::npos, text.find(LOG_NAME));
  EXPECT_NE(std::string::npos, text.find("/srv/" + SCRIPT + ".bin"));
  EXPECT_NE(std::string::npos, text.find("<b>02:00.0</b>"));
  EXPECT_NE(std::string::npos, text.find("n46\\x1B[2J"));
  EXPECT_NE(std::string::npos, text.find(LOG_NAME + ":6"));  // the torn line, named
}

TEST(TxpflashReport, ExitStatusSaysWhetherEveryLogWasRead) {
  txptest::TempDir dir;
  txptest::WriteFile("station.log", Begin("r1", "2026-12-24T10:00:00.000Z", "0300"));
  struct Case {
    std::vector<std::string> args;
    int exitStatus;
    std::string err;
  };
  const std::string usage = "usage: txpflash-report [--html FILE] LOG...\n";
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    txptest::RunResult run = RunReport(c.args);
    EXPECT_EQ(c.exitStatus, run.exitStatus);
    EXPECT_EQ(c.err, run.err);
  }
}

TEST(LogReader, LinesThatAreNoEventAreNamedWithTheirReason) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[1, 2]", "not a JSON object"},
      {R"({"event": "middle", "time": "t", "io_address": "0300"})",
       "\"event\" is neither \"begin\" nor \"end\""},
      {R"({"event": "begin", "io_address": "0300"})", "no \"time\" or no \"io_address\""},
      {R"({"event": "end", "run_id": "r", "time": "t", "io_address": "0300"})",
       "an end line with neither \"failure\" nor \"status\""},
  };
  for (const auto& [line, reason] : cases) {
    txpreport::ParsedLine parsed = txpreport::ParseLogLine(line, "log", 1);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << line;
    EXPECT_EQ(reason, std::get<std::string>(parsed)) << line;
  }
}

TEST(LogReader, AnEndlessLineIsCountedNotKept) {
  std::istringstream in(std::string(txpreport::MAX_LINE_BYTES + 10, 'x') + "\n" +
                        Begin("r", "2026-12-24T10:00:00.000Z", "0300"));
  txpreport::LogContents contents;
  txpreport::ReadLog(in, "log", &contents);
  ASSERT_EQ(1u, contents.malformed.size());
  EXPECT_EQ(1u, contents.malformed[0].line);
  EXPECT_EQ(1u, contents.events.size());
}

TEST(HtmlReport, XmlTextEscapesMarkupControlsAndBytesThatAreNoUtf8) {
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
