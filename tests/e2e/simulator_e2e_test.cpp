// The simulated machine's contract as a whole program sees it: the lock on
// the machine directory, power cuts, the trace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/version.h"
#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

// Runs the flashing program and the txpsim tool as separate processes and checks their exit
// statuses, messages and files. The tests use relative paths, so state passes from step to step
// through the current directory: txpsim/machine.json is both the machine's description and the
// file that is locked, and a run's port accesses come back in the trace file named by TXP_TRACE. A
// power cut is set by editing machine.json after txpsim init and before the run it should end. The
// trace is then reduced to its port accesses and compared with the number allowed.
class Simulator : public testing::Test {
 protected:
  txptest::TempDir dir_;
};

// Keeps the lines that start with R or W, in trace order, and drops others such as the F and C
// lines of discovery, so the result's size can be compared directly with power_cut_after.
std::vector<std::string> PortAccessLines(const std::string& trace) {
  std::istringstream lines(trace);
  std::vector<std::string> accesses;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && ('R' == line[0] || 'W' == line[0])) {
      accesses.push_back(line);
    }
  }
  return accesses;
}

int CountPortAccesses(const std::string& trace) {
  return static_cast<int>(PortAccessLines(trace).size());
}

TEST_F(Simulator, SecondProgramWaitsForTheMachineLock) {
  ASSERT_EQ(0, txptest::RunTxpsim({"init"}).exitStatus);
  // An flock belongs to the open file description, so a child that inherited this descriptor would
  // keep the lock after the test closes its own. O_CLOEXEC prevents that.
  int fd = open("txpsim/machine.json", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  txptest::RunningProgram program(TXPFLASH_BINARY, {"/Z"});
  EXPECT_TRUE(program.EndsWithin(2000)) << "a command-line error needs no machine";
  // No adapter sits at 700, so the "not found" message shows that the run got past the lock and
  // finished its search without needing a real dump.
  txptest::RunningProgram waiting(TXPFLASH_BINARY, {"/W", "700"});
  EXPECT_FALSE(waiting.EndsWithin(300));
  // Closing the only descriptor releases the lock, which lets the waiting program go on.
  close(fd);
  txptest::RunResult run = waiting.Wait();
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_NE(std::string::npos, run.out.find("\nNorvex PCI adapter not found.\n"));
}

TEST_F(Simulator, ProgramsStartingTogetherOnANewMachineBothFindItWhole) {
  // Which program reaches the missing directory first is a matter of timing, so the race is run
  // ten times, each on a machine directory removed beforehand.
  for (int attempt = 0; attempt < 10; ++attempt) {
    SCOPED_TRACE(attempt);
    std::filesystem::remove_all("txpsim");
    // Both are started before either is waited for; waiting in between would leave no race to
    // test.
    txptest::RunningProgram first(TXPFLASH_BINARY, {"/W", "700"});
    txptest::RunningProgram second(TXPFLASH_BINARY, {"/W", "700"});
    for (txptest::RunningProgram* program : {&first, &second}) {
      txptest::RunResult run = program->Wait();
      EXPECT_EQ("", run.err);
      EXPECT_NE(std::string::npos, run.out.find("\nNorvex PCI adapter not found.\n"));
    }
  }
  // The mask leaves group and other permissions out of the comparison: only the owner's read,
  // write and search bits must be set.
  EXPECT_EQ(std::filesystem::perms::owner_all,
            std::filesystem::status("txpsim").permissions() & std::filesystem::perms::owner_all);
}

TEST_F(Simulator, InterruptWhileWaitingForTheMachineLockEndsTheRun) {
  ASSERT_EQ(0, txptest::RunTxpsim({"init"}).exitStatus);
  int fd = open("txpsim/machine.json", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, flock(fd, LOCK_EX));
  txptest::RunningProgram waiting(TXPFLASH_BINARY, {"/W", "300"});
  // The signal must find the program at the lock and not still starting up, so its message about
  // the machine directory is awaited first.
  ASSERT_TRUE(waiting.PrintsWithin("machine directory txpsim", 5000));
  EXPECT_FALSE(waiting.EndsWithin(100));
  waiting.Signal(SIGINT);
  EXPECT_TRUE(waiting.EndsWithin(5000));
  // The lock is let go only after the program has had its time to end, so the ending comes from
  // the signal and not from getting the lock.
  close(fd);
  txptest::RunResult run = waiting.Wait();
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(
      "txpsim/machine.json: interrupted while waiting for the machine lock\n"
      "txpflash: stopped by SIGINT; nothing further was started\n",
      run.err);
  // /W 300 writes this dump when it runs through, so its absence shows that the interrupted run
  // never got that far.
  EXPECT_FALSE(std::filesystem::exists("nx4xrom.sav"));
}

void SetPowerCut(const std::string& after) {
  std::string json = txptest::ReadFile("txpsim/machine.json");
  // 12 is the length of the text "faults": {} with its quotes. The first match is replaced, and if
  // there is none, find gives npos and replace throws std::out_of_range. A second call therefore
  // needs a machine.json whose faults are empty again.
  json.replace(json.find("\"faults\": {}"), 12, "\"faults\": {\"power_cut_after\": " + after + "}");
  txptest::WriteFile("txpsim/machine.json", json);
}

TEST_F(Simulator, PowerCutKillsTheProgramAfterThatManyPortAccesses) {
  ASSERT_EQ(0, txptest::RunTxpsim({"init"}).exitStatus);
  SetPowerCut("25");
  auto run = txptest::RunTxpflash({"/W", "300"}, "", {"TXP_TRACE=trace.txt"});
  // A death by signal is reported the way a shell does it, as 128 plus the signal number: 137 for
  // SIGKILL.
  EXPECT_EQ(128 + SIGKILL, run.exitStatus);
  EXPECT_EQ(25, CountPortAccesses(txptest::ReadFile("trace.txt")));
}

// The cut comes right after the n-th access, before anything the program does
// next: cut after the last flash read of a dump, the dump file misses the bytes
// still buffered; one access later, after the file's flush, it is whole.
TEST_F(Simulator, PowerCutComesRightAfterTheLastAllowedAccess) {
  ASSERT_EQ(0, txptest::RunTxpsim({"init"}).exitStatus);
  std::string machine = txptest::ReadFile("txpsim/machine.json");
  ASSERT_EQ(0, txptest::RunTxpflash({"/W", "300"}, "", {"TXP_TRACE=whole.txt"}).exitStatus);
  std::vector<std::string> whole = PortAccessLines(txptest::ReadFile("whole.txt"));
  size_t lastFlashRead = whole.size();
  // rfind with position 0 tests only the start of the line. lastFlashRead is a count, one past the
  // index: if the last such read is whole[6], the loop stops at 7, and a cut after 7 accesses
  // still lets that read happen.
  while (lastFlashRead > 0 && 0 != whole[lastFlashRead - 1].rfind("R 0302 ", 0)) {
    --lastFlashRead;
  }
  ASSERT_LT(0u, lastFlashRead);
  // The complete dump of the uncut run must go, or the size check below could be looking at it.
  std::filesystem::remove("nx4xrom.sav");

  SetPowerCut(std::to_string(lastFlashRead));
  auto cut = txptest::RunTxpflash({"/W", "300"}, "", {"TXP_TRACE=cut.txt"});
  EXPECT_EQ(128 + SIGKILL, cut.exitStatus);
  // The cut run must make the same accesses in the same order as the uncut one, up to and
  // including the last flash read.
  EXPECT_EQ(std::vector<std::string>(whole.begin(), whole.begin() + lastFlashRead),
            PortAccessLines(txptest::ReadFile("cut.txt")));
  EXPECT_GT(131072u, txptest::ReadBytes("nx4xrom.sav").size());

  // Puts back the text saved before the first cut, because SetPowerCut looks for an empty faults
  // object.
  txptest::WriteFile("txpsim/machine.json", machine);
  SetPowerCut(std::to_string(lastFlashRead + 1));
  auto later = txptest::RunTxpflash({"/W", "300"});
  EXPECT_EQ(128 + SIGKILL, later.exitStatus);
  EXPECT_EQ(txptest::ReadBytes("txpsim/adapter0.flash"), txptest::ReadBytes("nx4xrom.sav"));
}

TEST_F(Simulator, PowerCutAfterNoAccessComesBeforeTheFirst) {
  ASSERT_EQ(0, txptest::RunTxpsim({"init"}).exitStatus);
  SetPowerCut("0");
  auto run = txptest::RunTxpflash({"/W", "300"}, "", {"TXP_TRACE=trace.txt"});
  EXPECT_EQ(128 + SIGKILL, run.exitStatus);
  EXPECT_EQ(0, CountPortAccesses(txptest::ReadFile("trace.txt")));
}

TEST_F(Simulator, TraceRecordsDiscoveryInCallOrder) {
  // No init comes first: the program makes its own machine. The expected trace shows each F search
  // repeated with the next index until its answer starts with 1, and the reads at 0010 only after
  // both searches. As neither adapter is at 700, no R or W line follows.
  auto run = txptest::RunTxpflash({"/Q", "/W", "700"}, "", {"TXP_TRACE=trace.txt"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ(
      "F 4500 1F3A 0000 -> 0 00 01 00\n"
      "C 01 00 002E -> 0 00 0001\n"
      "C 01 00 002C -> 0 00 1F3A\n"
      "F 4500 1F3A 0001 -> 1 86 00 00\n"
      "F 4600 1F3A 0000 -> 0 00 02 00\n"
      "C 02 00 002E -> 0 00 0002\n"
      "C 02 00 002C -> 0 00 1F3A\n"
      "F 4600 1F3A 0001 -> 1 86 00 00\n"
      "C 01 00 0010 -> 0 00 0301\n"
      "C 02 00 0010 -> 0 00 0401\n",
      txptest::ReadFile("trace.txt"));
}

TEST_F(Simulator, TxpsimInitNeverOverwritesAMachine) {
  ASSERT_EQ(0, txptest::RunTxpsim({"init"}).exitStatus);
  // A text that init would not write itself, so any rewriting shows in the last check.
  txptest::WriteFile("txpsim/machine.json", "{}");
  auto again = txptest::RunTxpsim({"init"});
  EXPECT_EQ(1, again.exitStatus);
  EXPECT_EQ("txpsim: txpsim already exists; it is left as it is\n", again.err);
  EXPECT_EQ("{}", txptest::ReadFile("txpsim/machine.json"));
}

TEST_F(Simulator, TxpsimCommandLineFaultsExitTwoNamingTheArgument) {
  struct Case {
    std::vector<std::string> args;
    const char* firstLine;
  };
  const Case cases[] = {
      {{}, "txpsim: a command is needed: init, show or mkrom\n"},
      {{"frob"}, "txpsim: unknown command \"frob\" (the commands are init, show and mkrom)\n"},
      {{"--frob"}, "txpsim: unknown option \"--frob\" (the commands are init, show and mkrom)\n"},
      {{"show", "a", "b"}, "txpsim: The following argument was not expected: b\n"},
      {{"mkrom", "--generation", "3", "x.bin"},
       "txpsim: --generation: Value 3 not in range 1 to 2\n"},
      {{"mkrom", "--version", "1.0", "x.bin"},
       "txpsim: --version: the version must be four characters\n"},
      {{"mkrom"}, "txpsim: FILE is required\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    txptest::RunResult run = txptest::RunTxpsim(c.args);
    EXPECT_EQ(2, run.exitStatus);
    EXPECT_EQ(std::string(c.firstLine) + "Run txpsim --help for the commands and their options.\n",
              run.err);
    EXPECT_EQ("", run.out);
  }
  // Two of the refused mkrom commands name x.bin, so this shows that the options are checked
  // before the file is created.
  EXPECT_FALSE(std::filesystem::exists("x.bin"));
}

TEST_F(Simulator, TxpsimVersionIsTheProgramsOwn) {
  txptest::RunResult run = txptest::RunTxpsim({"--version"});
  EXPECT_EQ(0, run.exitStatus);
  // TXP_VERSION is a string literal macro, joined with its neighbours at compile time.
  EXPECT_EQ("txpsim " TXP_VERSION "\n", run.out);
}

TEST_F(Simulator, TxpsimMkromSaysWhyAFileCannotBeWritten) {
  std::filesystem::create_directory("sealed");
  std::filesystem::permissions(
      "sealed", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  struct Case {
    const char* file;
    const char* reason;
  };
  // Both reasons hold for root as well, so these cases run for any user; only the permission case
  // below depends on who runs the test.
  const Case cases[] = {
      {"missing/rom.bin", "No such file or directory"},
      {"sealed", "it is a directory"},
  };
  for (const Case& c : cases) {
    txptest::RunResult run = txptest::RunTxpsim({"mkrom", c.file});
    EXPECT_EQ(1, run.exitStatus);
    EXPECT_EQ(std::string("txpsim: ") + c.file + ": cannot write: " + c.reason + "\n", run.err);
    EXPECT_EQ("", run.out);
  }
  if (0 != geteuid()) {  // root writes wherever it likes
    txptest::RunResult run = txptest::RunTxpsim({"mkrom", "sealed/rom.bin"});
    EXPECT_EQ("txpsim: sealed/rom.bin: cannot write: Permission denied\n", run.err);
  }
  // Deleting an entry needs write permission on its directory, so the owner gets it back once the
  // checks are over.
  std::filesystem::permissions("sealed", std::filesystem::perms::owner_all);
}

// The image replaces its file whole and never writes through what another
// user planted in its place: a link, a FIFO, a file of theirs. The run is
// root's; the attacker is a uid without an account.
TEST_F(Simulator, TxpsimMkromNeverWritesThroughAPlantedFile) {
  if (0 != geteuid()) {
    GTEST_SKIP() << "only root can give a file or a link to another user";
  }
  constexpr uid_t ATTACKER = 54321;
  txptest::WriteFile("precious", "root's own");
  struct Case {
    const char* label;
    // A failed ASSERT inside one of these lambdas returns from the lambda only; the loop still
    // goes on to run mkrom.
    std::function<void()> plant;
    const char* reason;
  };
  const Case cases[] = {
      {"another user's link",
       [&] {
         std::filesystem::create_symlink("precious", "rom.bin");
         // lchown changes the link itself; chown would follow it and give away "precious" instead.
         ASSERT_EQ(0, lchown("rom.bin", ATTACKER, ATTACKER));
       },
       "it is a symbolic link of another user"},
      {"a FIFO", [] { ASSERT_EQ(0, mkfifo("rom.bin", 0666)); }, "it is a FIFO"},
      {"another user's file",
       [] {
         txptest::WriteFile("rom.bin", "theirs");
         ASSERT_EQ(0, chown("rom.bin", ATTACKER, ATTACKER));
         // Anyone may write to this file, so the expected refusal rests on its owner and not on
         // its mode.
         ASSERT_EQ(0, chmod("rom.bin", 0666));
       },
       "it belongs to another user"},
  };
  for (const Case& c : cases) {
    c.plant();
    // Opening a FIFO for writing blocks while nobody reads it, so the time limit turns such a hang
    // into a failed check.
    txptest::RunResult run = txptest::RunProgramWithin(5000, TXPSIM_BINARY, {"mkrom", "rom.bin"});
    EXPECT_FALSE(run.hung) << c.label;
    EXPECT_EQ(1, run.exitStatus) << c.label;
    EXPECT_EQ(std::string("txpsim: rom.bin: cannot write: ") + c.reason + "\n", run.err) << c.label;
    EXPECT_EQ("root's own", txptest::ReadFile("precious")) << c.label;
    // Frees the name for the next case, since neither a link nor a FIFO can be created over an
    // existing entry. For a link, only the link is removed.
    std::filesystem::remove("rom.bin");
  }
  // The caller's own link is replaced by the image; what it named is kept.
  std::filesystem::create_symlink("precious", "rom.bin");
  // The child inherits the mask. With it at 0, no permission bit is taken away for the program, so
  // the 0644 checked below is the program's own doing.
  mode_t previousMask = umask(0);
  txptest::RunResult run = txptest::RunTxpsim({"mkrom", "rom.bin"});
  umask(previousMask);
  EXPECT_EQ(0, run.exitStatus) << run.err;
  EXPECT_EQ("root's own", txptest::ReadFile("precious"));
  struct stat made {};
  // lstat does not follow links, so a link left in place would show as one and not as the regular
  // file behind it.
  ASSERT_EQ(0, lstat("rom.bin", &made));
  EXPECT_TRUE(S_ISREG(made.st_mode));
  EXPECT_EQ(0644U, made.st_mode & 07777);
}

// A link in the machine directory's place is never followed: one that names
// nothing yet is not made into a machine there.
TEST_F(Simulator, TxpsimInitNeverMakesTheMachineThroughALink) {
  std::filesystem::create_symlink("elsewhere", "txpsim");
  txptest::RunResult run = txptest::RunTxpsim({"init"});
  EXPECT_EQ(1, run.exitStatus);
  EXPECT_EQ("txpsim: txpsim: cannot create the machine directory: Not a directory\n", run.err);
  EXPECT_FALSE(std::filesystem::exists("elsewhere"));
  // The link is still there after the failure, so init neither followed it nor replaced it with a
  // directory.
  EXPECT_TRUE(std::filesystem::is_symlink("txpsim"));
}

}  // namespace
