// Files opened in a directory that others can write to: whatever was planted
// under the name, a file of someone else's is never emptied, appended to or
// read as the program's own, and nothing blocks.
#include "base/safe_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using txptest::ReadFile;
using txptest::WriteFile;

constexpr uid_t NOBODY = 65534;
const char VICTIM[] = "someone's file\n";

struct Planted {
  const char* name;
  bool needsRoot;
  std::function<void()> plant;  // makes "target", in a directory holding "victim"
};

const Planted PLANTED[] = {
    {"SymbolicLink", false, [] { fs::create_symlink("victim", "target"); }},
    {"OtherUsersLink", true,
     [] {
       fs::create_symlink("victim", "target");
       ASSERT_EQ(0, lchown("target", NOBODY, NOBODY));
     }},
    {"HardLink", false, [] { fs::create_hard_link("victim", "target"); }},
    {"OtherOwner", true,
     [] {
       WriteFile("target", VICTIM);
       ASSERT_EQ(0, chown("target", NOBODY, NOBODY));
     }},
    {"GroupWritable", false,
     [] {
       WriteFile("target", VICTIM);
       ASSERT_EQ(0, chmod("target", 0664));
     }},
    {"Fifo", false, [] { ASSERT_EQ(0, mkfifo("target", 0600)); }},
    {"LinkToDevZero", false, [] { fs::create_symlink("/dev/zero", "target"); }},
    {"Directory", false, [] { fs::create_directory("target"); }},
};

class SafeOpenPlanted : public testing::TestWithParam<Planted> {
 protected:
  void SetUp() override {
    if (GetParam().needsRoot && 0 != geteuid()) {
      GTEST_SKIP() << "only root can give a file to another user";
    }
    WriteFile("victim", VICTIM);
    GetParam().plant();
  }
  txptest::TempDir dir_;
};

// Every way of opening a file as the program's own, the replacement of a save
// file among them, refuses what was planted, says why, and leaves the victim
// as it was (an overwrite that emptied it first would show). Only a link of
// the caller's own may be replaced (its target is not touched).
TEST_P(SafeOpenPlanted, IsRefusedForEveryOwnPurposeAndTheVictimStays) {
  for (SafeOpenPurpose purpose : {OPEN_READ_BACK, OPEN_READ_WRITE, OPEN_APPEND, OPEN_OVERWRITE}) {
    SCOPED_TRACE(purpose);
    int fd = SafeOpen("target", purpose, NEW_FILE_MODE);
    EXPECT_LT(fd, 0);
    EXPECT_NE("", std::string(SafeOpenRefusal()));
    if (fd >= 0) {
      close(fd);
    }
  }
  EXPECT_LT(SafeOpen("target", OPEN_CREATE_NEW, NEW_FILE_MODE), 0);
  std::string planted = GetParam().name;
  if ("SymbolicLink" != planted && "LinkToDevZero" != planted) {
    FileReplacement replacement{};
    EXPECT_LT(BeginReplacement("target", NEW_FILE_MODE, &replacement), 0);
  }
  EXPECT_EQ(VICTIM, ReadFile("victim"));
}

INSTANTIATE_TEST_SUITE_P(Files, SafeOpenPlanted, testing::ValuesIn(PLANTED),
                         [](const testing::TestParamInfo<Planted>& param) {
                           return std::string(param.param.name);
                         });

TEST(SafeOpen, NewFileHasAtMostItsModeWhateverTheUmaskAndIsTheCallersOwn) {
  txptest::TempDir dir;
  mode_t previous = umask(0);
  int appended = SafeOpen("log", OPEN_APPEND, NEW_FILE_MODE);
  int kept = SafeOpen("kept", OPEN_CREATE_NEW, KEPT_FILE_MODE);
  umask(previous);
  ASSERT_GE(appended, 0);
  ASSERT_GE(kept, 0);
  EXPECT_EQ(2, write(appended, "a\n", 2));
  close(appended);
  close(kept);
  struct stat info {};
  ASSERT_EQ(0, stat("log", &info));
  EXPECT_EQ(0644u, info.st_mode & 07777);
  ASSERT_EQ(0, stat("kept", &info));
  EXPECT_EQ(0600u, info.st_mode & 07777);
  // An existing file of the caller's own is taken again, for every purpose.
  for (SafeOpenPurpose purpose : {OPEN_READ_BACK, OPEN_READ_WRITE, OPEN_APPEND}) {
    int fd = SafeOpen("log", purpose, NEW_FILE_MODE);
    EXPECT_GE(fd, 0) << SafeOpenFailure();
    close(fd);
  }
  EXPECT_EQ("a\n", ReadFile("log"));
  EXPECT_LT(SafeOpen("kept", OPEN_CREATE_NEW, KEPT_FILE_MODE), 0);
  EXPECT_EQ(EEXIST, errno);
}

// A directory of the name reached through a link is taken only where nobody
// else could have put the link there.
TEST(SafeOpen, LinkedDirectoryIsFollowedOnlyFromADirectoryOthersCannotWrite) {
  txptest::TempDir dir;
  fs::create_directories("private/real");
  fs::create_directory("shared");
  ASSERT_EQ(0, chmod("private", 0755));
  ASSERT_EQ(0, chmod("shared", 01777));
  fs::create_symlink("real", "private/link");
  fs::create_symlink("../private/real", "shared/link");
  int fd = SafeOpen("private/link/log", OPEN_APPEND, NEW_FILE_MODE);
  EXPECT_GE(fd, 0) << SafeOpenFailure();
  close(fd);
  EXPECT_TRUE(fs::exists("private/real/log"));
  EXPECT_LT(SafeOpen("shared/link/other", OPEN_APPEND, NEW_FILE_MODE), 0);
  EXPECT_EQ(EPERM, errno);
  EXPECT_EQ(
      "its directory is reached through the symbolic link link in a directory other users can "
      "write to",
      std::string(SafeOpenRefusal()));
  EXPECT_FALSE(fs::exists("private/real/other"));
}

// An input is the operator's choice: a link to a file is followed, but only a
// regular file is read, and a FIFO nobody writes to does not block.
TEST(SafeOpen, InputFollowsLinksToRegularFilesOnly) {
  txptest::TempDir dir;
  WriteFile("image", "bytes");
  fs::create_symlink("image", "linked");
  ASSERT_EQ(0, mkfifo("fifo", 0600));
  fs::create_symlink("/dev/zero", "device");
  int fd = SafeOpen("linked", OPEN_INPUT, 0);
  ASSERT_GE(fd, 0);
  char text[8] = {};
  EXPECT_EQ(5, read(fd, text, sizeof text));
  EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK) << "the descriptor blocks again";
  close(fd);
  EXPECT_LT(SafeOpen("fifo", OPEN_INPUT, 0), 0);
  EXPECT_EQ("it is a FIFO", std::string(SafeOpenRefusal()));
  EXPECT_LT(SafeOpen("device", OPEN_INPUT, 0), 0);
  EXPECT_EQ("it is a device", std::string(SafeOpenRefusal()));
}

// A replacement leaves the old file whole until it is committed; a link of
// the caller's own in its place is replaced, and its target is left alone.
TEST(SafeOpen, ReplacementTakesThePlaceOnlyWhenCommitted) {
  txptest::TempDir dir;
  WriteFile("victim", VICTIM);
  fs::create_symlink("victim", "save");
  FileReplacement replacement{};
  int fd = BeginReplacement("save", NEW_FILE_MODE, &replacement);
  ASSERT_GE(fd, 0) << SafeOpenFailure();
  ASSERT_EQ(4, write(fd, "new\n", 4));
  EXPECT_TRUE(fs::is_symlink("save"));
  ASSERT_EQ(0, CommitReplacement(fd, &replacement));
  close(fd);
  EXPECT_FALSE(fs::is_symlink("save"));
  EXPECT_EQ("new\n", ReadFile("save"));
  EXPECT_EQ(VICTIM, ReadFile("victim"));

  fd = BeginReplacement("save", NEW_FILE_MODE, &replacement);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(4, write(fd, "cut\n", 4));
  AbandonReplacement(&replacement);
  close(fd);
  EXPECT_EQ("new\n", ReadFile("save"));
  EXPECT_EQ(2, std::distance(fs::directory_iterator("."), fs::directory_iterator()));
}

}  // namespace
