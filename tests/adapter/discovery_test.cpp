// Discovery against simulated machines that show each of its rules.
#include "adapter/discovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_state.h"
#include "run_flags.h"
#include "support/test_support.h"

namespace {

// One machine.json device entry; extra holds further keys, already JSON.
std::string Adapter(int generation, const std::string& bar0, const std::string& extra = "") {
  return "{\"generation\": " + std::to_string(generation) + ", \"bar0\": \"" + bar0 + "\"" +
         (extra.empty() ? "" : ", " + extra) + "}";
}

std::string Machine(const std::vector<std::string>& devices, bool pciBios = true) {
  std::string json = "{\"format\": 1, \"pci_bios\": " + std::string(pciBios ? "true" : "false") +
                     ", \"devices\": [";
  for (size_t i = 0; i < devices.size(); ++i) {
    json += (i == 0 ? "" : ", ") + devices[i];
  }
  return json + "]}";
}

struct Discovered {
  int result;
  std::string output;
  std::vector<uint16_t> ioBases;
  std::vector<uint16_t> generations;
};

// Runs one discovery on a machine of its own and copies the global adapter table into the result.
// Flags passed by a test replace FLAG_KEEP_SERIAL rather than add to it.
Discovered Discover(const std::string& machineJson, uint16_t flags = FLAG_KEEP_SERIAL) {
  txptest::TempDir dir;
  txptest::TestMachine machine(machineJson);
  EXPECT_TRUE(machine.opened());
  RunFlags = flags;
  txptest::OutputCapture capture;
  // Braced initialisers are evaluated left to right, so DiscoverAdapters has finished before Take
  // collects its output.
  Discovered found{DiscoverAdapters(), capture.Take(), {}, {}};
  for (uint16_t i = 0; i < AdapterCount; ++i) {
    found.ioBases.push_back(AdapterTable[i].ioBase);
    found.generations.push_back(AdapterTable[i].generation);
  }
  return found;
}

using Bases = std::vector<uint16_t>;

TEST(Discovery, FindsAdaptersOfBothGenerationsGenerationOneFirst) {
  // The generations are listed as 2, 1, 2, 1: both generation 1 boards must come first, and within
  // a generation the listed order stays.
  Discovered found = Discover(Machine(
      {Adapter(2, "0x0401"), Adapter(1, "0x0301"), Adapter(2, "0x0501"), Adapter(1, "0x0601")}));
  EXPECT_EQ(DISCOVERY_OK, found.result);
  EXPECT_EQ((Bases{0x300, 0x600, 0x400, 0x500}), found.ioBases);
  EXPECT_EQ((Bases{GENERATION_1, GENERATION_1, GENERATION_2, GENERATION_2}), found.generations);
  EXPECT_EQ("", found.output);
}

// By default 0x300 passes with both IDs 0, and 0x700 with the IDs an entry gets when it names
// none. Subsystem ID 2, vendor 0x1234 and, for generation 2, ID 1 are refused.
TEST(Discovery, SubsystemIdsDecideWhichBoardsAreTaken) {
  std::string machine = Machine({
      Adapter(1, "0x0301", "\"subsystem_id\": 0, \"subsystem_vendor_id\": 0"),
      Adapter(1, "0x0401", "\"subsystem_id\": 2"),
      Adapter(1, "0x0501", "\"subsystem_vendor_id\": \"0x1234\""),
      Adapter(2, "0x0601", "\"subsystem_id\": 1"),
      Adapter(2, "0x0701"),
  });
  EXPECT_EQ((Bases{0x300, 0x700}), Discover(machine).ioBases);
  EXPECT_EQ((Bases{0x300, 0x400, 0x500, 0x600, 0x700}),
            Discover(machine, FLAG_KEEP_SERIAL | FLAG_IGNORE_SUBSYSTEM).ioBases);
}

// Five generation 1 boards at 0x100 to 0x500 and four of generation 2 at 0x600 to 0x900 make nine;
// the last, 0x900, is left out.
TEST(Discovery, RecordsAtMostEightAdapters) {
  std::vector<std::string> devices;
  for (int i = 0; i < 5; ++i) {
    devices.push_back(Adapter(1, "0x" + std::to_string(1 + i) + "01"));
  }
  for (int i = 0; i < 4; ++i) {
    devices.push_back(Adapter(2, "0x" + std::to_string(6 + i) + "01"));
  }
  Discovered found = Discover(Machine(devices));
  EXPECT_EQ((Bases{0x100, 0x200, 0x300, 0x400, 0x500, 0x600, 0x700, 0x800}), found.ioBases);
}

// The read of the subsystem ID at 0x2E fails for the board at 0x400. That ends the whole search,
// not just this board's turn: 0x500 and 0x600 are lost, yet the three already recorded count as
// success.
TEST(Discovery, FailedSubsystemReadEndsTheSearchSilently) {
  Discovered found = Discover(Machine({
      Adapter(1, "0x0101"),
      Adapter(1, "0x0201"),
      Adapter(1, "0x0301"),
      Adapter(1, "0x0401", "\"faults\": {\"config_read_fail\": [\"0x2E\"]}"),
      Adapter(1, "0x0501"),
      Adapter(2, "0x0601"),
  }));
  EXPECT_EQ(DISCOVERY_OK, found.result);
  EXPECT_EQ((Bases{0x100, 0x200, 0x300}), found.ioBases);
  EXPECT_EQ("", found.output);
}

TEST(Discovery, NoAdapterEndsTheProgram) {
  std::string foreign = "{\"vendor_id\": \"0x8086\", \"device_id\": \"0x1234\"}";
  const std::string notFound = "Norvex TXP4xxx adapter not found.\n";
  Discovered none = Discover(Machine({foreign}));
  EXPECT_EQ(DISCOVERY_FAILED, none.result);
  EXPECT_EQ(notFound, none.output);
  // The adapter is there, but with pci_bios false FindDevice refuses each call, so discovery ends
  // as if there were none.
  Discovered noBios = Discover(Machine({Adapter(1, "0x0301")}, false));
  EXPECT_EQ(DISCOVERY_FAILED, noBios.result);
  EXPECT_EQ(notFound, noBios.output);
  Discovered quiet = Discover(Machine({}), FLAG_QUIET);
  EXPECT_EQ(DISCOVERY_FAILED, quiet.result);
  EXPECT_EQ("", quiet.output);
}

// The low byte 0x55 shows that all eight bits are dropped: clearing just the lowest two would
// leave 0xFC54.
TEST(Discovery, IoBaseIsBarZeroWithoutItsLowByte) {
  Discovered found = Discover(Machine({Adapter(1, "0x0301"), Adapter(2, "0xFC55")}));
  EXPECT_EQ((Bases{0x300, 0xFC00}), found.ioBases);
}

TEST(Discovery, UnusableBaseAddressEndsTheProgram) {
  const std::string error = "Error getting adapter base address\n";
  struct Case {
    const char* name;
    std::string badAdapter;
  };
  // 0x0081 without its low byte is 0. In the other two cases the address itself is good, but the
  // read at offset 16, which is 0x10, fails or comes back with return code 1.
  const Case cases[] = {
      {"below 0x100", Adapter(2, "0x0081")},
      {"read fails", Adapter(2, "0x0501", "\"faults\": {\"config_read_fail\": [16]}")},
      {"AH not 0", Adapter(2, "0x0501", "\"faults\": {\"config_read_status\": {\"0x10\": 1}}")},
  };
  // The good adapter at 0x0301 does not save the run: unlike a failed subsystem read, one bad base
  // address fails the whole discovery.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Discovered found = Discover(Machine({Adapter(1, "0x0301"), c.badAdapter}));
    EXPECT_EQ(DISCOVERY_FAILED, found.result);
    EXPECT_EQ(error, found.output);
  }
}

}  // namespace
