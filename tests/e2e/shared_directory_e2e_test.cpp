// A run as root in a shop directory that another user can write to, through
// the built program: whatever that user planted under the name of a file the
// program writes or reads back, no file of anyone else's changes, the run
// refuses before the adapter is touched, and nothing hangs. And a run started
// with a standard descriptor closed reads and writes only what it should.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using txptest::ReadBytes;
using txptest::ReadFile;

const char PLANTED_TEXT[] = "planted by another user";
const char VICTIM_TEXT[] = "root's own file\n";

// What the other user leaves under the name: a shell command run as nobody
// (setpriv), or as root where only root could make it (a hard link to root's
// file, which the kernel's link protection would refuse to nobody).
struct Plant {
  const char* name;
  const char* command;  // NAME is the planted name, VICTIM root's file, PLANTED its text
  bool asRoot;
};

const Plant PLANTS[] = {
    {"SymbolicLink", "ln -s VICTIM NAME", false},
    {"HardLink", "ln VICTIM NAME", true},
    {"OtherOwner", "printf PLANTED > NAME", false},
    {"GroupWritable", "printf PLANTED > NAME && chmod 0664 NAME", true},
    {"Fifo", "mkfifo NAME", false},
    {"LinkToDevZero", "ln -s /dev/zero NAME", false},
};

// Every file the program writes or reads back, and a run that reaches it.
struct Target {
  const char* file;
  std::vector<std::string> args;
  std::vector<std::string> env;
};

const std::vector<Target>& Targets() {
  static const std::vector<Target> targets = {
      {"nx4xnvrm.sav", {"/D", "300"}, {}},
      {"nx4xrom.sav", {"/W", "300"}, {}},
      {"flash.tmp", {"/U", "300"}, {}},
      {"run.log", {"/L", "300"}, {"TXP_LOG=run.log"}},
      {"trace", {"/L", "300"}, {"TXP_TRACE=trace"}},
      {"txpsim/machine.json", {"/L", "300"}, {}},
      {"txpsim/adapter0.flash", {"/L", "300"}, {}},
  };
  return targets;
}

std::string Substituted(std::string command, const std::string& name, const std::string& victim) {
  command = txptest::ReplaceAll(command, "VICTIM", "'" + victim + "'");
  command = txptest::ReplaceAll(command, "PLANTED", std::string("'") + PLANTED_TEXT + "'");
  return txptest::ReplaceAll(command, "NAME", "'" + name + "'");
}

class PlantedFile : public testing::TestWithParam<Plant> {
 protected:
  void SetUp() override {
    if (0 != geteuid()) {
      GTEST_SKIP() << "the attack is on a run as root, and only root can act as another user";
    }
    if (0 != system("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null")) {
      GTEST_SKIP() << "setpriv cannot switch to the user nobody here";
    }
    ASSERT_EQ(0, chmod(dir_.path().c_str(), 0777));
    txptest::WriteFile("victim", VICTIM_TEXT);
  }

  // A fresh shop directory for one target, anyone may write to it and to its
  // machine directory, the target itself removed for the plant to take its place.
  void MakeShop(const Target& target) {
    fs::path shop = dir_.path() / fs::path(target.file).filename();
    fs::create_directory(shop);
    ASSERT_EQ(0, chmod(shop.c_str(), 0777));
    ASSERT_EQ(0, chdir(shop.c_str()));
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
    ASSERT_EQ(0, chmod("txpsim", 0777));
    fs::remove(target.file);
  }

  void PlantAs(const Plant& plant, const std::string& name) {
    std::string command = Substituted(plant.command, name, (dir_.path() / "victim").string());
    std::string shell = "sh -c \"" + command + "\"";
    if (!plant.asRoot) {
      shell = "setpriv --reuid=65534 --regid=65534 --clear-groups " + shell;
    }
    ASSERT_EQ(0, system(shell.c_str())) << shell;
  }

  static std::vector<Bytes> Chips() {
    return {ReadBytes("txpsim/adapter0.nvram"), ReadBytes("txpsim/adapter1.nvram"),
            ReadBytes("txpsim/adapter1.flash")};
  }

  txptest::TempDir dir_;
};

TEST_P(PlantedFile, IsRefusedBeforeTheAdapterIsTouchedAndNothingForeignChanges) {
  const Plant& plant = GetParam();
  for (const Target& target : Targets()) {
    SCOPED_TRACE(target.file);
    MakeShop(target);
    bool chipPlanted = std::string("txpsim/adapter0.flash") == target.file;
    Bytes flashBefore = chipPlanted ? Bytes{} : ReadBytes("txpsim/adapter0.flash");
    std::vector<Bytes> chipsBefore = Chips();
    PlantAs(plant, target.file);
    struct stat plantedBefore {};
    ASSERT_EQ(0, lstat(target.file, &plantedBefore));

    txptest::RunResult run =
        txptest::RunProgramWithin(10000, TXPFLASH_BINARY, target.args, "", target.env);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(1, run.exitStatus) << run.out << run.err;
    EXPECT_NE(std::string::npos, run.err.find(fs::path(target.file).filename().string()))
        << run.err;

    EXPECT_EQ(VICTIM_TEXT, ReadFile(dir_.path() / "victim"));
    struct stat plantedAfter {};
    ASSERT_EQ(0, lstat(target.file, &plantedAfter)) << "the planted file is gone";
    EXPECT_EQ(plantedBefore.st_ino, plantedAfter.st_ino);
    EXPECT_EQ(plantedBefore.st_mode, plantedAfter.st_mode);
    if (S_ISREG(plantedAfter.st_mode) && 1 == plantedAfter.st_nlink) {
      EXPECT_EQ(PLANTED_TEXT, ReadFile(target.file));
    }
    EXPECT_EQ(chipsBefore, Chips());
    if (!chipPlanted) {
      EXPECT_EQ(flashBefore, ReadBytes("txpsim/adapter0.flash"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Plants, PlantedFile, testing::ValuesIn(PLANTS),
                         [](const testing::TestParamInfo<Plant>& param) {
                           return std::string(param.param.name);
                         });

// A run started with descriptor 0, 1 or 2 closed does what the same run does
// with it on /dev/null: the machine file is not read as the operator's
// answers (/P with no input programs nothing), and the run log gets its
// JSON lines only, not the banner or an error text.
TEST(ClosedDescriptor, RunIsTheSameAsWithDevNull) {
  struct Case {
    const char* closed;
    const char* devNull;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"<&-", "</dev/null", {"/P", "/L", "300"}},
      {"<&-", "</dev/null", {"/L", "300"}},
      {">&-", ">/dev/null", {"/P", "/L", "300"}},
      {"2>&-", "2>/dev/null", {"/P", "/L", "300"}},
  };
  txptest::TempDir dir;
  int runNumber = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.closed) + " " + c.args[0]);
    std::vector<txptest::RunResult> runs;
    std::vector<Bytes> nvrams;
    for (const char* redirection : {c.closed, c.devNull}) {
      fs::path runDir = dir.path() / std::to_string(++runNumber);
      fs::create_directory(runDir);
      ASSERT_EQ(0, chdir(runDir.c_str()));
      ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
      std::string machine = ReadFile("txpsim/machine.json");
      std::vector<std::string> args = {"-c", std::string("exec \"$0\" \"$@\" ") + redirection,
                                       TXPFLASH_BINARY};
      args.insert(args.end(), c.args.begin(), c.args.end());
      runs.push_back(txptest::RunProgramWithin(10000, "/bin/sh", args, "", {"TXP_LOG=run.log"}));
      EXPECT_FALSE(runs.back().hung);
      EXPECT_EQ(machine, ReadFile("txpsim/machine.json"));
      nvrams.push_back(ReadBytes("txpsim/adapter0.nvram"));
      std::istringstream log(ReadFile("run.log"));
      std::string line;
      while (std::getline(log, line)) {
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
      }
    }
    EXPECT_EQ(runs[1].exitStatus, runs[0].exitStatus);
    EXPECT_EQ(runs[1].out, runs[0].out);
    EXPECT_EQ(runs[1].err, runs[0].err);
    EXPECT_EQ(nvrams[1], nvrams[0]);
  }
}

}  // namespace
