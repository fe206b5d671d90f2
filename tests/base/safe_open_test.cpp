// Files opened in a directory that others can write to: whatever was planted
// under the name, a file of someone else's is never emptied, appended to or
// read as the program's own, and nothing blocks.
#include "base/safe_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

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
    SafeFile opened = SafeOpen("target", purpose, NEW_FILE_MODE);
    EXPECT_FALSE(opened.ok());
    EXPECT_NE("", opened.error().refusal());
  }
  EXPECT_FALSE(SafeOpen("target", OPEN_CREATE_NEW, NEW_FILE_MODE).ok());
  std::string planted = GetParam().name;
  if ("SymbolicLink" != planted && "LinkToDevZero" != planted) {
    EXPECT_FALSE(BeginReplacement("target", NEW_FILE_MODE).ok());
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
  SafeFile appended = SafeOpen("log", OPEN_APPEND, NEW_FILE_MODE);
  SafeFile kept = SafeOpen("kept", OPEN_CREATE_NEW, KEPT_FILE_MODE);
  umask(previous);
  ASSERT_TRUE(appended.ok());
  ASSERT_TRUE(kept.ok());
  EXPECT_EQ(2, write(appended.fd(), "a\n", 2));
  struct stat info {};
  ASSERT_EQ(0, stat("log", &info));
  EXPECT_EQ(0644u, info.st_mode & 07777);
  ASSERT_EQ(0, stat("kept", &info));
  EXPECT_EQ(0600u, info.st_mode & 07777);
  // An existing file of the caller's own is taken again, for every purpose.
  for (SafeOpenPurpose purpose : {OPEN_READ_BACK, OPEN_READ_WRITE, OPEN_APPEND}) {
    SafeFile opened = SafeOpen("log", purpose, NEW_FILE_MODE);
    EXPECT_TRUE(opened.ok()) << opened.error().text();
  }
  EXPECT_EQ("a\n", ReadFile("log"));
  SafeFile again = SafeOpen("kept", OPEN_CREATE_NEW, KEPT_FILE_MODE);
  EXPECT_FALSE(again.ok());
  EXPECT_EQ(EEXIST, again.error().code());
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
  SafeFile opened = SafeOpen("private/link/log", OPEN_APPEND, NEW_FILE_MODE);
  EXPECT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_TRUE(fs::exists("private/real/log"));
  SafeFile refused = SafeOpen("shared/link/other", OPEN_APPEND, NEW_FILE_MODE);
  EXPECT_FALSE(refused.ok());
  EXPECT_EQ(EPERM, refused.error().code());
  EXPECT_EQ(
      "its directory is reached through the symbolic link link in a directory other users can "
      "write to",
      refused.error().refusal());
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
  SafeFile input = SafeOpen("linked", OPEN_INPUT, 0);
  ASSERT_TRUE(input.ok());
  char text[8] = {};
  EXPECT_EQ(5, read(input.fd(), text, sizeof text));
  EXPECT_EQ(0, fcntl(input.fd(), F_GETFL) & O_NONBLOCK) << "the descriptor blocks again";
  // Each open keeps its own reason, whatever the later opens refused.
  SafeFile fifo = SafeOpen("fifo", OPEN_INPUT, 0);
  SafeFile device = SafeOpen("device", OPEN_INPUT, 0);
  EXPECT_FALSE(fifo.ok());
  EXPECT_EQ("it is a FIFO", fifo.error().refusal());
  EXPECT_FALSE(device.ok());
  EXPECT_EQ("it is a device", device.error().refusal());
}

// A replacement leaves the old file whole until it is committed; a link of
// the caller's own in its place is replaced, and its target is left alone.
TEST(SafeOpen, ReplacementTakesThePlaceOnlyWhenCommitted) {
  txptest::TempDir dir;
  WriteFile("victim", VICTIM);
  fs::create_symlink("victim", "save");
  FileReplacement replacement = BeginReplacement("save", NEW_FILE_MODE);
  ASSERT_TRUE(replacement.ok()) << replacement.error().text();
  ASSERT_EQ(4, write(replacement.fd(), "new\n", 4));
  EXPECT_TRUE(fs::is_symlink("save"));
  ASSERT_EQ(0, replacement.Commit(replacement.fd()));
  EXPECT_FALSE(fs::is_symlink("save"));
  EXPECT_EQ("new\n", ReadFile("save"));
  EXPECT_EQ(VICTIM, ReadFile("victim"));

  replacement = BeginReplacement("save", NEW_FILE_MODE);
  ASSERT_TRUE(replacement.ok());
  ASSERT_EQ(4, write(replacement.fd(), "cut\n", 4));
  replacement.Abandon();
  EXPECT_EQ("new\n", ReadFile("save"));
  EXPECT_EQ(2, std::distance(fs::directory_iterator("."), fs::directory_iterator()));
}

// What is done after the open is done in the directory the file was found in:
// the name is checked there, even once that directory has another name.
TEST(SafeOpen, TheFileComesWithItsDirectoryAndItsNameThere) {
  txptest::TempDir dir;
  fs::create_directory("work");
  SafeFile opened = SafeOpen("work/log", OPEN_APPEND, NEW_FILE_MODE);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_EQ("log", opened.name());
  struct stat found {};
  struct stat work {};
  ASSERT_EQ(0, fstat(opened.directory(), &found));
  ASSERT_EQ(0, stat("work", &work));
  EXPECT_EQ(work.st_ino, found.st_ino);
  fs::rename("work", "moved");
  fs::create_directory("work");
  WriteFile("work/log", "another file");
  EXPECT_TRUE(NameIsFileAt(opened.directory(), "log", opened.fd()));
  fs::remove("moved/log");
  WriteFile("moved/log", "planted in its place");
  EXPECT_FALSE(NameIsFileAt(opened.directory(), "log", opened.fd()));
}

// A kernel without openat2 answers ENOSYS; seccomp makes this one answer so,
// in a child of the test, for every call.
void DenyOpenat2() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (0 != prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) ||
      0 != prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) ||
      -1 != syscall(SYS_openat2, AT_FDCWD, ".", nullptr, 0) || ENOSYS != errno) {
    _exit(2);
  }
}

// Without openat2 the walk alone finds the directory: the same files are
// opened and the same links refused.
TEST(SafeOpen, WithoutOpenat2TheWalkOpensAndRefusesTheSameFiles) {
  txptest::TempDir dir;
  fs::create_directories("private/real/deeper");
  fs::create_directory("shared");
  ASSERT_EQ(0, chmod("private", 0755));
  ASSERT_EQ(0, chmod("shared", 01777));
  fs::create_symlink("real", "private/link");
  fs::create_symlink("../private/real", "shared/link");
  EXPECT_EXIT(
      {
        DenyOpenat2();
        bool plain = SafeOpen("private/real/deeper/log", OPEN_APPEND, NEW_FILE_MODE).ok();
        bool linked = SafeOpen("private/link/log", OPEN_APPEND, NEW_FILE_MODE).ok();
        SafeFile refused = SafeOpen("shared/link/other", OPEN_APPEND, NEW_FILE_MODE);
        bool sameRefusal =
            "its directory is reached through the symbolic link link in a directory other users "
            "can write to" == refused.error().refusal();
        _exit(plain && linked && sameRefusal ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists("private/real/deeper/log"));
  EXPECT_TRUE(fs::exists("private/real/log"));
  EXPECT_FALSE(fs::exists("private/real/other"));
}

}  // namespace
