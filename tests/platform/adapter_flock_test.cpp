// How the program holding an adapter's lock is named to the operator.
#include "platform/adapter_flock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "support/test_support.h"

namespace {

// A /proc with a locks file that names a holder of resource0, and that
// holder's process name as its owner chose it.
std::string HolderAsNamed(const std::string& resource0, const std::string& pid,
                          const std::string& comm) {
  txptest::TempDir proc;
  struct stat file {};
  EXPECT_EQ(0, stat(resource0.c_str(), &file));
  char where[64];
  // The form /proc/locks uses for a file: device major and minor in hexadecimal, then the inode
  // number in decimal.
  snprintf(where, sizeof where, "%02x:%02x:%lu", major(file.st_dev), minor(file.st_dev),
           static_cast<unsigned long>(file.st_ino));
  // Only the third entry is the holder. The others each differ in one respect: a POSIX lock on the
  // same file, a FLOCK on another file, and a process that is still waiting, marked by the arrow.
  txptest::WriteFile(proc.path() / "locks",
                     "1: POSIX  ADVISORY  WRITE 17 " + std::string(where) + " 0 EOF\n" +
                         "2: FLOCK  ADVISORY  WRITE " + pid + " 00:01:1 0 EOF\n" +
                         "3: FLOCK  ADVISORY  WRITE " + pid + " " + where + " 0 EOF\n" +
                         "3: -> FLOCK  ADVISORY  WRITE 99 " + where + " 0 EOF\n");
  std::filesystem::create_directories(proc.path() / pid);
  txptest::WriteFile(proc.path() / pid / "comm", comm + "\n");
  int fd = open(resource0.c_str(), O_RDONLY);
  // The file is identified through the descriptor, and the second argument stands in for /proc.
  std::string holder = txpplatform::LockHolder(fd, proc.path().string());
  close(fd);
  return holder;
}

// Each control byte becomes one question mark, so the two bytes C2 9B give two. The rest of an
// escape sequence stays as plain text. A process number that is not all digits, or a missing locks
// file, gives the general wording instead of a name.
TEST(LockHolder, IsNamedWithItsControlCharactersStripped) {
  txptest::TempDir dir;
  std::string resource0 = (dir.path() / "resource0").string();
  txptest::WriteFile(resource0, "");
  EXPECT_EQ("process 4242 (txpflash)", HolderAsNamed(resource0, "4242", "txpflash"));
  EXPECT_EQ("process 4242 (?[2J?]0;root?evil)", HolderAsNamed(resource0, "4242",
                                                              "\x1b[2J\x1b]0;root\x07"
                                                              "evil"));
  EXPECT_EQ("process 4242 (??tty)", HolderAsNamed(resource0, "4242", "\xc2\x9btty"));
  EXPECT_EQ("another program", HolderAsNamed(resource0, "12ab", "txpflash"));
  int unnamed = open(resource0.c_str(), O_RDONLY);
  EXPECT_EQ("another program", txpplatform::LockHolder(unnamed, "/nonexistent"));
  close(unnamed);
}

}  // namespace
