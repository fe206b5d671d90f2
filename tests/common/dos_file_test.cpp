// DOS files on a Linux disk: names found whatever their case, CR LF and Ctrl-Z.
#include "common/dos_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using txptest::ReadFile;
using txptest::WriteFile;

std::string ReadAllDosChars(const std::string& content) {
  WriteFile("text.txt", content);
  UniqueFile file(fopen("text.txt", "rb"));
  std::string read;
  for (int c = ReadDosChar(file.get()); EOF != c; c = ReadDosChar(file.get())) {
    read += static_cast<char>(c);
  }
  // The end stays the end.
  EXPECT_EQ(EOF, ReadDosChar(file.get()));
  EXPECT_EQ(EOF, ReadDosChar(file.get()));
  return read;
}

std::string Contents(FILE* file) {
  UniqueFile owned(file);
  std::string read;
  if (owned) {
    for (int c = fgetc(file); EOF != c; c = fgetc(file)) {
      read += static_cast<char>(c);
    }
  }
  return read;
}

std::set<std::string> FilesHere() {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(".")) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(DosFile, ReadDosCharDropsOnlyTheCrBeforeLf) {
  txptest::TempDir dir;
  EXPECT_EQ("a\nb\rc\r\r\n\r", ReadAllDosChars("a\r\nb\rc\r\r\r\n\r"));
  EXPECT_EQ("a\nb\n", ReadAllDosChars("a\nb\r\n"));
}

TEST(DosFile, CtrlZEndsTheTextForGood) {
  txptest::TempDir dir;
  EXPECT_EQ("ab", ReadAllDosChars("ab\x1A"
                                  "cd\r\n"));
  EXPECT_EQ("ab\r", ReadAllDosChars("ab\r\x1A\n"));
  EXPECT_EQ("", ReadAllDosChars("\x1A"));
}

// An input is taken under any case when one file answers to its name; of
// two, neither is taken, and both are named.
TEST(DosFile, OpensAnInputInAnyCaseButNeverChoosesBetweenTwo) {
  txptest::TempDir dir;
  WriteFile("NVRAMFC.DEF", "upper");
  EXPECT_EQ("upper", Contents(OpenDosFile("nvramfc.def", "r")));
  EXPECT_EQ("upper", Contents(OpenDosFile("NVRAMFC.DEF", "r")));
  WriteFile("nvramfc.def", "exact");
  for (const char* name : {"nvramfc.def", "NVRAMFC.DEF"}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(nullptr, OpenDosFile(name, "r")) << name;
    std::string other = 0 == strcmp(name, "nvramfc.def") ? "NVRAMFC.DEF" : "nvramfc.def";
    EXPECT_EQ(std::string("txpflash: not using ") + name + ": " + other +
                  " is there too, a name that differs from it only in letter case; remove one of "
                  "the two\n",
              testing::internal::GetCapturedStderr());
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(nullptr, OpenDosFile("NvramFC.def", "r"));
  EXPECT_EQ(
      "txpflash: not using NVRAMFC.DEF: nvramfc.def is there too, a name that differs from it "
      "only in letter case; remove one of the two\n",
      testing::internal::GetCapturedStderr());
  EXPECT_EQ(nullptr, OpenDosFile("nvram46.def", "r"));
}

TEST(DosFile, FindsTheCaseInTheNamesDirectoryOnly) {
  txptest::TempDir dir;
  fs::create_directory("sub");
  WriteFile("sub/MY.DAT", "values");
  WriteFile("my.dat.x", "not this");
  EXPECT_EQ("values", Contents(OpenDosFile("sub/my.dat", "r")));
  EXPECT_EQ(nullptr, OpenDosFile("SUB/my.dat", "r"));
  EXPECT_EQ(nullptr, OpenDosFile("my.dat", "r"));
}

TEST(DosFile, AppendingKeepsTheFileInItsOwnCase) {
  txptest::TempDir dir;
  WriteFile("LOG.TXT", "one ");
  UniqueFile file(OpenDosFile("log.txt", "a"));
  ASSERT_NE(nullptr, file);
  fputs("two", file.get());
  file.reset();
  EXPECT_EQ("one two", ReadFile("LOG.TXT"));
  EXPECT_EQ(std::set<std::string>{"LOG.TXT"}, FilesHere());
}

// As on DOS, the file is overwritten under the name it has; of several case
// variants the first in byte order is kept and the others go.
TEST(DosFile, WritingOverwritesTheFileOfTheNameInAnyCaseKeepingItsName) {
  txptest::TempDir dir;
  WriteFile("Nx4xNvrm.Sav", "old mixed");
  WriteFile("NX4XNVRM.SAV", "old upper, longer than the new text");
  WriteFile("nx46nvrm.sav", "other file");
  UniqueFile file(OpenDosFile("nx4xnvrm.sav", "wb"));
  ASSERT_NE(nullptr, file);
  fputs("new", file.get());
  file.reset();
  EXPECT_EQ((std::set<std::string>{"NX4XNVRM.SAV", "nx46nvrm.sav"}), FilesHere());
  EXPECT_EQ("new", ReadFile("NX4XNVRM.SAV"));
}

TEST(DosFile, WritingTheExactNameRemovesItsCaseVariants) {
  txptest::TempDir dir;
  WriteFile("nx4xnvrm.sav", "old lower");
  WriteFile("NX4XNVRM.SAV", "old upper");
  UniqueFile file(OpenDosFile("nx4xnvrm.sav", "wb"));
  ASSERT_NE(nullptr, file);
  fputs("new", file.get());
  file.reset();
  EXPECT_EQ((std::set<std::string>{"nx4xnvrm.sav"}), FilesHere());
  EXPECT_EQ("new", ReadFile("nx4xnvrm.sav"));
}

// The case variants go from the directory the file was written in, even once
// its name leads to another directory: there, a file of the same name in
// another case is someone else's.
TEST(DosFile, ReplacingRemovesCaseVariantsOnlyBesideTheFileReplaced) {
  txptest::TempDir dir;
  std::filesystem::create_directory("work");
  WriteFile("work/nx4xnvrm.sav", "old lower");
  WriteFile("work/NX4XNVRM.SAV", "old upper");
  FILE* file = ReplaceDosFile("work/nx4xnvrm.sav", "wb");
  ASSERT_NE(nullptr, file);
  fputs("new", file);
  std::filesystem::rename("work", "moved");
  std::filesystem::create_directory("work");
  WriteFile("work/NX4XNVRM.SAV", "another directory's");
  ASSERT_EQ(0, CommitDosFile(&file));
  EXPECT_EQ("new", ReadFile("moved/nx4xnvrm.sav"));
  EXPECT_FALSE(std::filesystem::exists("moved/NX4XNVRM.SAV"));
  EXPECT_EQ("another directory's", ReadFile("work/NX4XNVRM.SAV"));
}

TEST(DosFile, RemovesTheNameInAnyCase) {
  txptest::TempDir dir;
  WriteFile("FLASH.TMP", "work");
  EXPECT_EQ(0, RemoveDosFile("flash.tmp"));
  EXPECT_TRUE(FilesHere().empty());
  EXPECT_NE(0, RemoveDosFile("flash.tmp"));
}

// Linux opens a directory for reading and then reads nothing from it: taken as
// a file, it would make an empty definition file or a blank flash image.
TEST(DosFile, DirectoryIsNoFileToRead) {
  txptest::TempDir dir;
  fs::create_directory("nvramfc.def");
  fs::create_directory("NX45ROM.BIN");
  errno = 0;
  EXPECT_EQ(nullptr, OpenDosFile("nvramfc.def", "r"));
  EXPECT_EQ(EISDIR, errno);
  EXPECT_EQ(nullptr, OpenDosFile("nx45rom.bin", "rb"));
}

// The update's copy must be on the disk before the flash is erased; a disk
// that refuses the last buffered bytes is reported, not passed over.
TEST(DosFile, SyncPutsTheFileOnTheDiskOrSaysItCouldNot) {
  txptest::TempDir dir;
  fs::create_directory("work");
  UniqueFile copy(OpenDosFile("work/flash.tmp", "wb+"));
  ASSERT_TRUE(copy);
  fputs("patched", copy.get());
  EXPECT_EQ(0, SyncDosFile(copy.get(), "work/flash.tmp"));
  EXPECT_EQ("patched", ReadFile("work/flash.tmp"));

  UniqueFile full(fopen("/dev/full", "w"));
  ASSERT_TRUE(full);
  fputs("patched", full.get());
  EXPECT_NE(0, SyncDosFile(full.get(), "/dev/full"));
}

}  // namespace
