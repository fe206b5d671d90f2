// Inputs planted by another user in a directory the run shares: every input of
// every operation is refused by name, before any adapter is touched, when it
// is another user's, writable by others, one of two case variants, a FIFO, a
// device, or a link to any of these. The run is root's; the attacker is a uid
// with no account, which root can give a file without one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "support/console_texts.h"
#include "support/e2e_runner.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using txptest::BANNER;
using txptest::ReadBytes;

constexpr uid_t ATTACKER = 54321;  // no account: root can still own a file to it

enum class Plant {
  OTHER_USERS,
  GROUP_WRITABLE,
  CASE_VARIANT,
  FIFO,
  DEVICE,
  LINK_TO_OTHER_USERS,
  LINK_TO_GROUP_WRITABLE,
  LINK_TO_FIFO,
  LINK_TO_DEVICE,
};

struct PlantCase {
  const char* label;
  Plant plant;
  bool needsRoot;
};

const PlantCase PLANTS[] = {
    {"another user's file", Plant::OTHER_USERS, true},
    {"group-writable file", Plant::GROUP_WRITABLE, false},
    {"case variant beside the operator's", Plant::CASE_VARIANT, false},
    {"FIFO", Plant::FIFO, false},
    {"device", Plant::DEVICE, true},
    {"link to another user's file", Plant::LINK_TO_OTHER_USERS, true},
    {"link to a group-writable file", Plant::LINK_TO_GROUP_WRITABLE, false},
    {"link to a FIFO", Plant::LINK_TO_FIFO, false},
    {"link to a device", Plant::LINK_TO_DEVICE, true},
};

std::string Upper(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(toupper(c)); });
  return name;
}

// Puts the plant at path, whose content is the operator's file; returns the
// reason the run must give.
std::string PlantAt(const std::string& path, Plant plant) {
  switch (plant) {
    case Plant::OTHER_USERS:
      EXPECT_EQ(0, chown(path.c_str(), ATTACKER, ATTACKER));
      return "it belongs to another user";
    case Plant::GROUP_WRITABLE:
      EXPECT_EQ(0, chmod(path.c_str(), 0664));
      return "other users can write to it";
    case Plant::FIFO:
      fs::remove(path);
      EXPECT_EQ(0, mkfifo(path.c_str(), 0644));
      return "it is a FIFO";
    case Plant::DEVICE:
      fs::remove(path);
      EXPECT_EQ(0, mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)));  // as /dev/zero
      return "it is a device";
    default:
      return "";
  }
}

Plant LinkedPlant(Plant plant) {
  switch (plant) {
    case Plant::LINK_TO_OTHER_USERS:
      return Plant::OTHER_USERS;
    case Plant::LINK_TO_GROUP_WRITABLE:
      return Plant::GROUP_WRITABLE;
    case Plant::LINK_TO_FIFO:
      return Plant::FIFO;
    default:
      return Plant::DEVICE;
  }
}

// The plant in place of name; returns the reason the run must give.
std::string PlantInput(const std::string& name, Plant plant) {
  switch (plant) {
    case Plant::CASE_VARIANT:
      fs::rename(name, Upper(name));
      txptest::WriteFile(name, "planted");
      EXPECT_EQ(0, chown(name.c_str(), ATTACKER, ATTACKER));
      return Upper(name) + " is there too, a name that differs from it only in letter case; remove "
                           "one of the two";
    case Plant::LINK_TO_OTHER_USERS:
    case Plant::LINK_TO_GROUP_WRITABLE:
    case Plant::LINK_TO_FIFO:
    case Plant::LINK_TO_DEVICE: {
      fs::create_directories("planted");
      std::string target = "planted/" + name;
      fs::rename(name, target);
      fs::create_symlink(target, name);
      return PlantAt(target, LinkedPlant(plant));
    }
    default:
      return PlantAt(name, plant);
  }
}

struct Operation {
  std::vector<std::string> args;
  std::vector<std::string> inputs;  // every file it reads
};

const Operation OPERATIONS[] = {
    {{"/L", "/F"},
     {"nvramfc.def", "nvramfc.dat", "nx45rom.bin", "nvram46.def", "nvram46.dat", "nx46rom.bin"}},
    {{"/U"}, {"nvramfc.def", "nvramfc.dat", "nvram46.def", "nvram46.dat"}},
    {{"/D", "400"}, {"nvram46.def"}},
    {{"/N", "values.dat", "/L", "300"}, {"values.dat"}},
    {{"/O", "image.bin", "/F", "300"}, {"image.bin"}},
};

class PlantedInput : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_NOW));
    fs::copy("nvramfc.dat", "values.dat");
    fs::copy("nx45rom.bin", "image.bin");
    for (const auto& entry : fs::directory_iterator(".")) {
      if (entry.is_regular_file()) {
        saved_.push_back({entry.path().filename().string(), txptest::ReadFile(entry.path())});
      }
    }
  }
  // The operator's files as they were, nothing planted.
  void Restore() {
    fs::remove_all("planted");
    for (const auto& [name, content] : saved_) {
      fs::remove(name);
      fs::remove(Upper(name));
      txptest::WriteFile(name, content);
      chmod(name.c_str(), 0644);
    }
  }
  static std::vector<Bytes> Chips() {
    return {ReadBytes("txpsim/adapter0.nvram"), ReadBytes("txpsim/adapter0.flash"),
            ReadBytes("txpsim/adapter1.nvram"), ReadBytes("txpsim/adapter1.flash")};
  }

  txptest::TempDir dir_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(PlantedInput, IsRefusedByNameBeforeAnyAdapterIsTouched) {
  bool root = 0 == geteuid();
  std::vector<Bytes> before = Chips();
  for (const PlantCase& plant : PLANTS) {
    if (plant.needsRoot && !root) {
      continue;  // only root can give a file to another user or make a device
    }
    for (const Operation& operation : OPERATIONS) {
      for (const std::string& input : operation.inputs) {
        std::string reason = PlantInput(input, plant.plant);
        txptest::RunResult run = txptest::RunProgramWithin(5000, TXPFLASH_BINARY, operation.args);
        std::string what = std::string(plant.label) + " as " + input + " of " + operation.args[0];
        EXPECT_FALSE(run.hung) << what;
        EXPECT_EQ(1, run.exitStatus) << what;
        EXPECT_EQ(BANNER, run.out) << what;
        EXPECT_EQ("txpflash: not using " + input + ": " + reason + "\n", run.err) << what;
        EXPECT_EQ(before, Chips()) << what;
        Restore();
      }
    }
  }
  if (!root) {
    GTEST_SKIP() << "not root: another user's files and devices were not planted";
  }
}

// The operator's own link to a file of theirs is followed, as the operator chose it.
TEST_F(PlantedInput, OperatorsOwnLinkIsFollowed) {
  fs::create_directories("images");
  fs::rename("nx45rom.bin", "images/nx45rom.bin");
  fs::create_symlink("images/nx45rom.bin", "nx45rom.bin");
  txptest::RunResult run = txptest::RunTxpflash({"/F", "300"});
  EXPECT_EQ(0, run.exitStatus) << run.out << run.err;
  EXPECT_EQ(ReadBytes("images/nx45rom.bin"), ReadBytes("txpsim/adapter0.flash"));
}

}  // namespace
