// The update's kept copy, flash.tmp: what a run claims, what it refuses to
// take for the image of an earlier update, and that it removes only its own.
#include "control/kept_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "program_state.h"
#include "support/test_support.h"

namespace {

using txptest::OutputCapture;
using txptest::TempDir;

// 131072 bytes is 0x20000, the full length of the flash image. A shorter file counts as a copy
// that was cut.
const std::vector<uint8_t> WHOLE(131072, 0x5A);

// An open descriptor that holds the lock on a file, as another run's would.
class OtherRunsLock {
 public:
  // A flock lock belongs to the open file description, not to the process, so this second open
  // conflicts with the program's own and one process can play two runs. The file must already
  // exist, as open is not asked to create it.
  explicit OtherRunsLock(const char* name) : fd_(open(name, O_RDONLY | O_CLOEXEC)) {
    EXPECT_EQ(0, flock(fd_, LOCK_EX | LOCK_NB));
  }
  ~OtherRunsLock() { close(fd_); }
  // A copy would close the same descriptor twice.
  OtherRunsLock(const OtherRunsLock&) = delete;
  OtherRunsLock& operator=(const OtherRunsLock&) = delete;

 private:
  int fd_;
};

// Probes by trying to take the lock without waiting; if that works, close gives it back at once.
// The file must exist, since a failed open makes flock fail too and the answer would be true.
bool LockedByAnother(const char* name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  bool locked = 0 != flock(fd, LOCK_EX | LOCK_NB);
  close(fd);
  return locked;
}

// The address is fixed at 0300, so a test expecting this text has to set IoBase to 0x300 first.
std::string Refusal(const std::string& reason) {
  return "\nThe update at I/O Address 0300 is not started: flash.tmp cannot be trusted as the "
         "image of an earlier update, as " +
         reason +
         "\n"
         "Do not program it; delete it once you know where it comes from\n";
}

// Unlike a refusal, this advises waiting and starting again, not deleting the file.
const std::string BEING_WRITTEN =
    "\nThe update at I/O Address 0300 is not started: another update is writing flash.tmp in "
    "this directory\nStart it again once that update has ended\n";

struct Outcome {
  bool claimed;
  std::string out;
};

// A successful claim leaves the file open and locked in kept, so the caller has to end it with
// RemoveKeptImage or ReleaseKeptImage.
Outcome Claim(KeptImage* kept) {
  OutputCapture capture;
  bool claimed = ClaimKeptImage(kept);
  return {claimed, capture.Take()};
}

// What another user, or a second run, may have left in the place of the copy;
// none of it is changed, and nothing is claimed.
TEST(KeptImage, PlantedFilesAreRefusedAndLeftAsTheyAre) {
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string out;
    bool needsRoot = false;
  };
  // The modes are set with chmod because the umask would trim them at creation. 0664 tests the
  // group's write bit alone and 0646 that of others alone. The dangling link is planted as
  // FLASH.TMP, so the name has to be found in either letter case, and a check that followed the
  // link would see no file at all.
  const std::vector<Case> cases = {
      {"group-writable", [] { txptest::WriteBytes("flash.tmp", WHOLE), chmod("flash.tmp", 0664); },
       Refusal("other users can write to it")},
      {"world-writable", [] { txptest::WriteBytes("flash.tmp", WHOLE), chmod("flash.tmp", 0646); },
       Refusal("other users can write to it")},
      {"second name",
       [] { txptest::WriteBytes("flash.tmp", WHOLE), link("flash.tmp", "other.bin"); },
       Refusal("it has more than one name (a hard link)")},
      {"another user's",
       [] { txptest::WriteBytes("flash.tmp", WHOLE), chown("flash.tmp", 65534, 65534); },
       Refusal("it belongs to another user"), true},
      {"symbolic link to a whole image",
       [] { txptest::WriteBytes("target.bin", WHOLE), symlink("target.bin", "flash.tmp"); },
       Refusal("it is a symbolic link")},
      {"dangling symbolic link", [] { symlink("/nonexistent/target", "FLASH.TMP"); },
       Refusal("it is a symbolic link")},
      {"FIFO", [] { mkfifo("flash.tmp", 0600); }, Refusal("it is a FIFO")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    if (test.needsRoot && 0 != geteuid()) {
      continue;  // only root can give a file to another user
    }
    TempDir dir;
    IoBase = 0x300;
    test.plant();
    std::vector<std::string> listing;
    // Taken after planting and before the claim, to have the names that must still be there
    // afterwards.
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
      listing.push_back(entry.path().filename().string());
    }
    KeptImage kept = NO_KEPT_IMAGE;
    Outcome claim = Claim(&kept);
    EXPECT_FALSE(claim.claimed);
    EXPECT_EQ(test.out, claim.out);
    EXPECT_EQ(nullptr, kept.file);
    for (const std::string& name : listing) {
      // symlink_status does not follow links. Contents are read for regular files only, as reading
      // a FIFO would block; a link's target.bin is regular and so is compared as well.
      if (std::filesystem::is_regular_file(std::filesystem::symlink_status(name))) {
        EXPECT_EQ(WHOLE, txptest::ReadBytes(name)) << name;
      }
      EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(name))) << name;
    }
  }
}

// Another run holds the lock: whatever the file's length, this run stops.
TEST(KeptImage, FileAnotherRunHoldsIsBeingWritten) {
  // An empty or cut file would be replaced if nobody held it, so these lengths show that the lock
  // decides before the length does.
  for (size_t length : {size_t{0}, size_t{70000}, WHOLE.size()}) {
    TempDir dir;
    IoBase = 0x300;
    txptest::WriteBytes("flash.tmp", std::vector<uint8_t>(length, 0x11));
    OtherRunsLock lock("flash.tmp");
    KeptImage kept = NO_KEPT_IMAGE;
    Outcome claim = Claim(&kept);
    EXPECT_FALSE(claim.claimed) << length;
    EXPECT_EQ(BEING_WRITTEN, claim.out) << length;
    EXPECT_EQ(length, std::filesystem::file_size("flash.tmp"));
  }
}

TEST(KeptImage, NewCopyIsThisUsersAloneWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    TempDir dir;
    mode_t previous = umask(mask);
    KeptImage kept = NO_KEPT_IMAGE;
    Outcome claim = Claim(&kept);
    umask(previous);
    ASSERT_TRUE(claim.claimed) << claim.out;
    EXPECT_EQ("", claim.out);
    struct stat info {};
    ASSERT_EQ(0, lstat("flash.tmp", &info));
    EXPECT_EQ(0600u, info.st_mode & 07777) << "umask " << mask;
    EXPECT_TRUE(LockedByAnother("flash.tmp"));
    EXPECT_TRUE(WriteKeptImage(&kept, WHOLE.data(), true));
    EXPECT_EQ(WHOLE, txptest::KeptImageBytes("flash.tmp"));
    RemoveKeptImage(&kept);
    EXPECT_FALSE(std::filesystem::exists("flash.tmp"));
  }
}

// A shorter file nobody holds is a copy cut before the flash was touched.
TEST(KeptImage, ShortCopyNobodyHoldsIsReplacedUnderItsOwnName) {
  TempDir dir;
  txptest::WriteFile("FLASH.TMP", "cut short");
  KeptImage kept = NO_KEPT_IMAGE;
  Outcome claim = Claim(&kept);
  ASSERT_TRUE(claim.claimed) << claim.out;
  struct stat fresh {};
  ASSERT_EQ(0, stat("FLASH.TMP", &fresh));
  EXPECT_EQ(0, fresh.st_size);
  std::vector<std::string> listing;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    listing.push_back(entry.path().filename().string());
  }
  // A single entry means that the old upper-case name was reused, with no flash.tmp beside it and
  // no temporary file left over.
  EXPECT_EQ(std::vector<std::string>{"FLASH.TMP"}, listing);
  ReleaseKeptImage(&kept);
  EXPECT_TRUE(std::filesystem::exists("FLASH.TMP")) << "released, not removed";
}

TEST(KeptImage, RemovesOnlyItsOwnFile) {
  TempDir dir;
  KeptImage kept = NO_KEPT_IMAGE;
  ASSERT_TRUE(Claim(&kept).claimed);
  // Puts a different file under the claimed name. The claimed one is still open, so its inode
  // cannot be reused, and removal has to go by the file's identity rather than its name.
  std::filesystem::remove("flash.tmp");
  txptest::WriteFile("flash.tmp", "someone else's");
  RemoveKeptImage(&kept);
  EXPECT_EQ("someone else's", txptest::ReadFile("flash.tmp"));
}

// The copy is written, synced and removed in the directory it was made in,
// whatever the name it was made under now leads to: another directory's
// flash.tmp is never taken for it.
TEST(KeptImage, IsRemovedFromTheDirectoryItWasMadeInOnly) {
  TempDir made;
  KeptImage kept = NO_KEPT_IMAGE;
  ASSERT_TRUE(Claim(&kept).claimed);
  TempDir elsewhere;
  txptest::WriteFile("flash.tmp", "another directory's");
  EXPECT_TRUE(WriteKeptImage(&kept, WHOLE.data(), true));
  EXPECT_EQ(WHOLE, txptest::KeptImageBytes(made.path() / "flash.tmp"));
  RemoveKeptImage(&kept);
  EXPECT_FALSE(std::filesystem::exists(made.path() / "flash.tmp"));
  EXPECT_EQ("another directory's", txptest::ReadFile("flash.tmp"));
}

}  // namespace
