// The trace file may be named in a directory that others can write to: it is
// never reached through a link, never a pipe or device, and a run as root
// appends only to a file of root's own with one name.
#include "adapter/trace_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

using txptest::ReadFile;
using txptest::WriteFile;

bool Appends(const std::filesystem::path& path, const char* line) {
  FILE* trace = OpenTraceFile(path.c_str());
  if (trace == nullptr) {
    return false;
  }
  fputs(line, trace);
  fclose(trace);
  return true;
}

TEST(TraceFile, NewFileIsCreatedWritableOnlyByItsOwnerAndAppendedTo) {
  txptest::TempDir dir;
  mode_t previous = umask(0);
  EXPECT_TRUE(Appends("trace", "W 0306 0002\n"));
  umask(previous);
  EXPECT_TRUE(Appends("trace", "R 0306 0002\n"));
  EXPECT_EQ("W 0306 0002\nR 0306 0002\n", ReadFile("trace"));
  struct stat file {};
  ASSERT_EQ(0, stat("trace", &file));
  EXPECT_EQ(0644u, file.st_mode & 07777);
}

TEST(TraceFile, LinkPipeOrDirectoryIsRefusedAndLeftAlone) {
  txptest::TempDir dir;
  WriteFile("victim", "someone's file\n");
  std::filesystem::create_symlink(dir.path() / "victim", "linked");
  ASSERT_EQ(0, mkfifo("pipe", 0600));
  std::filesystem::create_directory("directory");
  for (const char* name : {"linked", "pipe", "directory"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Appends(name, "W 0306 0002\n"));
  }
  EXPECT_EQ("someone's file\n", ReadFile("victim"));
}

TEST(TraceFile, RootAppendsOnlyToItsOwnFileWithOneName) {
  if (0 != geteuid()) {
    GTEST_SKIP() << "needs root";
  }
  txptest::TempDir dir;
  WriteFile("users", "a user's file\n");
  ASSERT_EQ(0, chown("users", 65534, 65534));
  WriteFile("roots", "root's file\n");
  ASSERT_EQ(0, link("roots", "second-name"));
  EXPECT_FALSE(Appends("users", "W 0306 0002\n"));
  EXPECT_FALSE(Appends("second-name", "W 0306 0002\n"));
  EXPECT_EQ("a user's file\n", ReadFile("users"));
  EXPECT_EQ("root's file\n", ReadFile("roots"));
}

}  // namespace
