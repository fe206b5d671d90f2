// txpflash-report on a day's log that txpflash itself wrote on a simulated
// station of four adapters (an NXA4502's two chips and two NXA4600s): the
// dual-chip test, a rerun, a flash that fails and is retried, a power cut,
// and one serial number typed on both NXA4600s. Read as text, as JSON, as
// CSV and as the page in a real browser, together with a line of an old log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/failure_codes.h"
#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

using Json = nlohmann::json;
using txptest::RunResult;
using txptest::RunTxpflash;

// Two generation-1 chips (one NXA4502) and two NXA4600s, in bus order.
Json Device(int index, int generation, const std::string& bar) {
  return {{"name", "adapter" + std::to_string(index)},
          {"generation", generation},
          {"bus", index + 1},
          {"slot", 0},
          {"function", 0},
          {"bar0", bar},
          {"subsystem_id", 1 == generation ? "0x0001" : "0x0002"},
          {"subsystem_vendor_id", "0x1F3A"},
          {"saved_register", "0x0000"},
          {"flash_device_code", 1 == generation ? "0x6D" : "0x20"},
          {"nvram_file", "adapter" + std::to_string(index) + ".nvram"},
          {"flash_file", "adapter" + std::to_string(index) + ".flash"},
          {"faults", Json::object()}};
}

const std::vector<std::string> LOG = {"TXP_LOG=station.log", "TXP_STATION=line1-st3"};

// An end line as txpflash wrote it before begin lines were logged.
const std::string OLD_LINE =
    R"({"time": "2026-12-24T07:00:00.000Z", "host": "old", "where": "03:00.0", )"
    R"("io_address": "0300", "operation": "f", "status": 0, "serial_after": "z99999", )"
    R"("bios_version_after": "1.04", "inputs": [{"name": "/srv/nx45rom.bin", "size": 131072, )"
    R"("sha256": ")" +
    std::string(64, 'c') + R"("}], "duration_s": 40})";

class StationDay : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_BY_FIRST_RUN));
    std::filesystem::create_directory("txpsim");
    Json machine = {{"format", 1},
                    {"pci_bios", true},
                    {"devices",
                     {Device(0, 1, "0x0301"), Device(1, 1, "0x0501"), Device(2, 2, "0x0401"),
                      Device(3, 2, "0x0601")}}};
    txptest::WriteFile("txpsim/machine.json", machine.dump(2));
    MakeTheDay();
  }

  static void SetFaults(int adapter, const Json& faults) {
    txptest::SetDeviceKey("txpsim/machine.json", adapter, "faults", faults);
  }

  static RunResult Run(const std::vector<std::string>& args, const std::string& typed, int status) {
    RunResult run = RunTxpflash(args, typed, LOG);
    EXPECT_EQ(status, run.exitStatus) << run.out << run.err;
    return run;
  }

  // The day: the dual-chip test over all four (n45001 on both chips of the
  // NXA4502, n46001 typed on both NXA4600s); the first NXA4600 run again with
  // its own number typed; a flash of the second NXA4600 that fails, then
  // passes; a power cut in the middle of the NXA4502's first chip, then that
  // chip again.
  void MakeTheDay() {
    txptest::WriteFile("old.log", OLD_LINE + "\n");  // the station's log of old
    dualTest_ = Run({"/T"}, "NXA4502n45001\nNXA4502n45001\nNXA4600n46001\nNXA4600n46001\n", 0);
    rerun_ = Run({"/P", "/L", "400"}, "NXA4600n46001\n", 0);
    SetFaults(3, {{"flash_program_fail", {4096}}});
    Run({"/F", "600"}, "", 1);
    SetFaults(3, Json::object());
    Run({"/F", "600"}, "", 0);
    SetFaults(0, {{"power_cut_after", 5000}});
    Run({"/L", "300", "/F", "300"}, "", 137);
    SetFaults(0, Json::object());
    Run({"/L", "300", "/F", "300"}, "", 0);
  }

  static std::string Today() {
    std::string day = txptest::LogLines("station.log").back()["time"];
    return day.substr(0, 10);
  }

  static Json ReportJson() {
    RunResult run = txptest::RunProgram(
        TXPFLASH_REPORT_BINARY, {"--all", "--json", "report.json", "old.log", "station.log"});
    EXPECT_EQ(0, run.exitStatus) << run.err;
    return Json::parse(txptest::ReadFile("report.json"));
  }

  txptest::TempDir dir_;
  RunResult dualTest_;
  RunResult rerun_;
};

// serial -> the boards' rows with it.
std::multimap<std::string, Json> BoardsBySerial(const Json& report) {
  std::multimap<std::string, Json> boards;
  for (const Json& board : report["boards"]) {
    boards.emplace(board["serial"].is_null() ? "" : board["serial"].get<std::string>(), board);
  }
  return boards;
}

TEST_F(StationDay, BoardsAreSerialNumbersWithTheirAttemptsAndImages) {
  Json report = ReportJson();
  std::multimap<std::string, Json> boards = BoardsBySerial(report);
  ASSERT_EQ(4u, boards.size()) << report["boards"].dump(1);
  ASSERT_EQ(1u, boards.count("n45001")) << "the NXA4502's two chips are one board";
  ASSERT_EQ(2u, boards.count("n46001")) << "one number on two NXA4600s is two boards";
  ASSERT_EQ(1u, boards.count("z99999")) << "the old line";

  const Json& pair = boards.find("n45001")->second;
  EXPECT_EQ("done", pair["result"]);
  EXPECT_EQ(3, pair["attempts"]) << "the dual test, the cut run, the run after it";
  EXPECT_EQ(1, pair["generation"]);
  EXPECT_EQ("nx45rom.bin", pair["image_file"]);
  EXPECT_EQ("1.05", pair["image_version"]);
  EXPECT_EQ(true, pair["verified"]);
  EXPECT_NE(std::string::npos, pair["slots"].dump().find("0500"));

  auto range = boards.equal_range("n46001");
  std::map<std::string, Json> bySlot;
  for (auto it = range.first; it != range.second; ++it) {
    bySlot[it->second["slots"][0]] = it->second;
  }
  const Json& rerun = bySlot["line1-st3 txpsim 0400"];
  const Json& retried = bySlot["line1-st3 txpsim 0600"];
  EXPECT_EQ(2, rerun["attempts"]) << "the dual test, then its own number typed again";
  EXPECT_EQ(3, retried["attempts"]);
  EXPECT_EQ(2, retried["retries"]);
  EXPECT_EQ("done", retried["result"]);
  EXPECT_NE(std::string::npos,
            retried["attempt_chain"].get<std::string>().find(
                std::string("FAILED ") + FAILURE_KINDS[FAILURE_PROGRAM_FAILED].logKey));
  for (const Json& board : {rerun, retried}) {
    EXPECT_EQ("nx46rom.bin", board["image_file"]);
    EXPECT_EQ("2.05", board["image_version"]);
    EXPECT_EQ(2, board["generation"]);
    EXPECT_EQ("serial number also on another board", board["attention"]);
  }
  EXPECT_TRUE(pair["attention"].is_null());
  EXPECT_EQ(Json({{"n46001", 2}}), report["duplicates"]) << "no pair and no rerun listed";
}

TEST_F(StationDay, DaysCountBoardsOperationsAndRetries) {
  Json report = ReportJson();
  ASSERT_EQ(2u, report["days"].size());
  const Json& today = report["days"][1];
  EXPECT_EQ(Today(), today["day"]);
  EXPECT_EQ(3, today["boards"]);
  EXPECT_EQ(3, today["done"]);
  EXPECT_EQ(0, today["failed"]);
  EXPECT_EQ(3, today["first_pass"]) << "the retried NXA4600 failed in its second attempt only";
  EXPECT_EQ(4 + 1 + 2 + 1 + 1, today["operations"]);
  EXPECT_EQ(2 + 1 + 2, today["retries"]);
  EXPECT_EQ(Json({{"day", "2026-12-24"},
                  {"boards", 1},
                  {"done", 1},
                  {"failed", 0},
                  {"first_pass", 1},
                  {"operations", 1},
                  {"retries", 0}}),
            report["days"][0]);
}

TEST_F(StationDay, AttentionListComesFirstAndTheLastDayByDefault) {
  SetFaults(2, {{"power_cut_after", 5000}});
  Run({"/L", "400", "/F", "400"}, "", 137);
  RunResult run = txptest::RunProgram(TXPFLASH_REPORT_BINARY, {"old.log", "station.log"});
  ASSERT_EQ(0, run.exitStatus) << run.err;
  std::istringstream lines(run.out);
  std::string headline, blank, title;
  std::getline(lines, headline);
  std::getline(lines, blank);
  std::getline(lines, title);
  EXPECT_NE(std::string::npos,
            headline.find("; " + Today() + " (1 operations of other days left out)"))
      << headline;
  EXPECT_NE(std::string::npos, headline.find("station line1-st3")) << headline;
  EXPECT_EQ("Boards that need attention", title);
  std::string attention = run.out.substr(0, run.out.find("\nBoards by day"));
  EXPECT_EQ(2u, txptest::CountOf(attention, "n46001")) << attention;
  EXPECT_NE(std::string::npos, attention.find("cut: begun, never ended")) << attention;
  EXPECT_EQ(std::string::npos, attention.find("n45001")) << attention;
}

// A number typed that the run, or the log today, already shows in another
// slot is warned of on standard error as it is typed; the second chip of a
// pair and a rerun in the same slot are not.
TEST_F(StationDay, TypedSerialAlreadyOnAnotherBoardIsWarnedOf) {
  const std::string machine = std::filesystem::canonical("txpsim").string();
  auto warning = [&machine](const std::string& serial, const std::string& typedFor,
                            const std::string& shownAt) {
    return "txpflash: warning: serial number " + serial + " typed for the adapter at " + typedFor +
           " is already on the board at I/O address " + shownAt + " of " + machine + " (";
  };
  EXPECT_EQ(1u, txptest::CountOf(dualTest_.err, "is already on the board")) << dualTest_.err;
  EXPECT_NE(std::string::npos, dualTest_.err.find(warning("n46001", "0600", "0400")))
      << dualTest_.err;
  // The rerun's own number is shown in its own slot, and on the other NXA4600.
  EXPECT_NE(std::string::npos, rerun_.err.find(warning("n46001", "0400", "0600"))) << rerun_.err;

  RunResult typedAgain = Run({"/P", "/L", "600"}, "NXA4600n45001\n", 0);
  EXPECT_NE(std::string::npos, typedAgain.err.find(warning("n45001", "0600", "0300")))
      << typedAgain.err;
  EXPECT_EQ(std::string::npos, typedAgain.out.find("already")) << "standard output unchanged";
}

// RFC 4180: fields split at commas outside quotes, "" inside them a quote.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted && '"' == c && i + 1 < text.size() && '"' == text[i + 1]) {
      rows.back().back() += '"';
      ++i;
    } else if ('"' == c) {
      quoted = !quoted;
    } else if (!quoted && ',' == c) {
      rows.back().emplace_back();
    } else if (!quoted && '\r' == c && i + 1 < text.size() && '\n' == text[i + 1]) {
      rows.emplace_back(1);
      ++i;
    } else {
      rows.back().back() += c;
    }
  }
  rows.pop_back();  // after the last line end
  return rows;
}

TEST_F(StationDay, CsvHoldsOneRowPerBoardAndOnePerOperation) {
  RunResult run = txptest::RunProgram(
      TXPFLASH_REPORT_BINARY, {"--all", "--csv", "boards.csv", "--csv-operations", "operations.csv",
                               "old.log", "station.log"});
  ASSERT_EQ(0, run.exitStatus) << run.err;
  Json report = ReportJson();
  auto boards = ParseCsv(txptest::ReadFile("boards.csv"));
  auto operations = ParseCsv(txptest::ReadFile("operations.csv"));
  ASSERT_EQ(report["boards"].size() + 1, boards.size());
  ASSERT_EQ(report["operations"].size() + 1, operations.size());
  EXPECT_EQ(4u + 1 + 2 + 1 + 1 + 1, report["operations"].size());
  for (size_t row = 1; row < boards.size(); ++row) {
    ASSERT_EQ(boards[0].size(), boards[row].size());
    std::map<std::string, std::string> cells;
    for (size_t i = 0; i < boards[0].size(); ++i) {
      cells[boards[0][i]] = boards[row][i];
    }
    const Json& board = report["boards"][row - 1];
    EXPECT_EQ(board["serial"].is_null() ? "" : board["serial"].get<std::string>(), cells["serial"]);
    EXPECT_EQ(board["result"], cells["result"]);
    EXPECT_EQ(board["image_sha256"].is_null() ? "" : board["image_sha256"].get<std::string>(),
              cells["image_sha256"]);
    EXPECT_EQ(std::to_string(board["attempts"].get<int>()), cells["attempts"]);
  }
  std::map<std::string, size_t> results;
  for (size_t row = 1; row < operations.size(); ++row) {
    ++results[operations[row][9]];
  }
  EXPECT_EQ("result", operations[0][9]);
  for (const Json& operation : report["operations"]) {
    if ("f" == operation["operation"] && "line1-st3" == operation["station"]) {
      EXPECT_EQ("n46001", operation["serial_after"]) << "read from the NOVRAM for the log";
    }
  }
  EXPECT_EQ((std::map<std::string, size_t>{{"done", 8}, {"FAILED", 1}, {"cut", 1}}), results);
}

// The browser's DOM of the page, or why there is none; console lines (a
// refused fetch or script among them) go to *console.
std::string BrowserDom(const std::string& page, std::string* console) {
  const char* browser = "/usr/bin/chromium";
  if (0 != access(browser, X_OK)) {
    return "";
  }
  std::string profile = (std::filesystem::current_path() / "chromium-profile").string();
  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile,
                                   "--enable-logging=stderr",
                                   "--v=0",
                                   "--dump-dom",
                                   "file://" + (std::filesystem::current_path() / page).string()};
  if (0 == geteuid()) {
    args.insert(args.begin(), "--no-sandbox");  // the sandbox refuses to run as root
  }
  RunResult run = txptest::RunProgramWithin(60000, browser, args);
  EXPECT_EQ(0, run.exitStatus) << run.err;
  std::istringstream err(run.err);
  for (std::string line; std::getline(err, line);) {
    if (std::string::npos != line.find(":CONSOLE")) {
      *console += line + "\n";
    }
  }
  return run.out;
}

size_t RowsOf(const std::string& dom, const std::string& id) {
  size_t start = dom.find("<table id=\"" + id + "\">");
  size_t body = dom.find("<tbody>", start);
  size_t end = dom.find("</tbody>", body);
  if (std::string::npos == start || std::string::npos == end) {
    return 0;
  }
  return txptest::CountOf(dom.substr(body, end - body), "<tr>");
}

TEST_F(StationDay, PageRendersInABrowserWithItsTables) {
  RunResult run = txptest::RunProgram(TXPFLASH_REPORT_BINARY,
                                      {"--html", "report.xhtml", "old.log", "station.log"});
  ASSERT_EQ(0, run.exitStatus) << run.err;
  std::string console;
  std::string dom = BrowserDom("report.xhtml", &console);
  if (dom.empty()) {
    GTEST_SKIP() << "no Chromium at /usr/bin/chromium";
  }
  EXPECT_EQ("", console);
  EXPECT_EQ(std::string::npos, dom.find("parsererror")) << "the XML parser refused the page";
  EXPECT_EQ(2u, RowsOf(dom, "attention"));
  EXPECT_EQ(1u, RowsOf(dom, "days")) << "today only";
  EXPECT_EQ(3u, RowsOf(dom, "boards"));
  EXPECT_EQ(2u, RowsOf(dom, "duplicates"));
  EXPECT_EQ(2u, RowsOf(dom, "images"));
  // Typed answers come at once from a pipe: no wait long enough to draw.
  EXPECT_EQ(9u, txptest::CountOf(dom, "<rect ")) << "a bar per operation";
}

}  // namespace
