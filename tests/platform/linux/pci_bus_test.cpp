// The PCI BIOS answers made from libpci dump files.
#include "platform/linux/pci_bus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/linux_sysfs.h"
#include "support/test_support.h"

namespace {

using txplinux::PciBus;
using txplinux::PciBusSource;

// Builds a PciBus from libpci dump files and checks that its answers have the PCI BIOS form: a
// carry flag, a return code and the values asked for. Dump pairs a test dump with a sysfs path
// that is meant not to exist, so the answers have to come from the dump. Find packs a search
// result into Found, which the tests compare whole. Messages are captured from stderr around the
// calls expected to write them and must match to the letter.
constexpr uint16_t NORVEX = 0x1F3A;
constexpr uint16_t GEN1 = 0x4500;
constexpr uint16_t GEN2 = 0x4600;

PciBusSource Dump(const std::string& name) {
  return PciBusSource{"/nonexistent-sysfs", txptest::LinuxTestDump(name).string()};
}

struct Found {
  bool carry;
  uint8_t returnCode;
  uint8_t bus;
  uint8_t deviceFunction;
  bool operator==(const Found&) const = default;
};

Found Find(PciBus& bus, uint16_t deviceId, uint16_t index, uint16_t vendorId = NORVEX) {
  txp::PciFindAnswer answer = bus.FindDevice(deviceId, vendorId, index);
  return Found{answer.carry, answer.returnCode, answer.busNumber, answer.deviceFunction};
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of Found;
// without it a mismatch would print as raw bytes.
void PrintTo(const Found& found, std::ostream* out) {
  *out << "carry " << found.carry << " AH " << int(found.returnCode) << " bus " << int(found.bus)
       << " devfn " << int(found.deviceFunction);
}

TEST(PciBus, CountsEachIdInBusOrderWhateverTheDumpOrder) {
  PciBus bus(Dump("several_adapters.dump"));
  // The capture starts after the constructor, so the note about the left-out device has to come
  // from the searches, and just once for all five.
  testing::internal::CaptureStderr();
  std::vector<Found> generation1;
  // Index counts matches from 0; with four adapters, index 4 is the first past the end and gives
  // 0x86, device not found.
  for (uint16_t index = 0; index < 5; ++index) {
    generation1.push_back(Find(bus, GEN1, index));
  }
  std::string notes = testing::internal::GetCapturedStderr();
  // 0000:03:00.0, 0000:03:00.1, 0000:05:00.0, then 0001:01:00.0; 0001:03:00.0
  // shares its numbers with 0000:03:00.0 and is left out.
  std::vector<Found> expected = {{false, 0, 3, 0x00},
                                 {false, 0, 3, 0x01},
                                 {false, 0, 5, 0x00},
                                 {false, 0, 1, 0x00},
                                 {true, 0x86, 0, 0}};
  EXPECT_EQ(expected, generation1);
  EXPECT_EQ(Found({false, 0, 4, 0x00}), Find(bus, GEN2, 0));
  EXPECT_EQ(Found({true, 0x86, 0, 0}), Find(bus, GEN2, 1));
  // Both domains have a device at bus 3, function 0; this read must reach the one that was kept.
  EXPECT_EQ(0x0301, bus.ReadConfigWord(3, 0x00, 0x10).word);
  EXPECT_EQ(
      "txpflash: 0001:03:00.0 is left out: a device of another PCI domain has the same bus, "
      "device and function numbers, and the PCI BIOS calls name devices by those alone\n",
      notes);
}

TEST(PciBus, AnswersConfigReadsAsThePciBiosDoes) {
  PciBus bus(Dump("default_machine.dump"));
  struct Case {
    uint8_t bus;
    uint8_t deviceFunction;
    uint16_t offset;
    bool carry;
    uint8_t returnCode;
    uint16_t word;
  };
  // Reads are one word wide, so a 32-bit register takes two, low half first: BAR0 gives 0x0301 at
  // 0x10 and 0x0000 at 0x12, together 0x00000301.
  const Case cases[] = {
      {1, 0, 0x00, false, 0, NORVEX},    {1, 0, 0x02, false, 0, GEN1},
      {1, 0, 0x04, false, 0, 0x0001},    {1, 0, 0x10, false, 0, 0x0301},
      {1, 0, 0x12, false, 0, 0x0000},    {1, 0, 0x2C, false, 0, NORVEX},
      {1, 0, 0x2E, false, 0, 0x0001},    {2, 0, 0x2E, false, 0, 0x0002},
      {1, 0, 0x2D, true, 0x87, 0xFFFF},   // odd offset
      {1, 0, 0x100, true, 0x87, 0xFFFF},  // past the 256 bytes the PCI BIOS reaches
      {9, 0, 0x00, false, 0, 0xFFFF},     // an empty slot reads all ones
      {1, 0x08, 0x00, false, 0, 0xFFFF},  // device 1 of bus 1: empty too
  };
  for (const Case& c : cases) {
    txp::PciConfigAnswer answer = bus.ReadConfigWord(c.bus, c.deviceFunction, c.offset);
    SCOPED_TRACE(testing::Message() << "bus " << int(c.bus) << " offset " << c.offset);
    EXPECT_EQ(c.carry, answer.carry);
    EXPECT_EQ(c.returnCode, answer.returnCode);
    EXPECT_EQ(c.word, answer.word);
  }
  ASSERT_TRUE(bus.AddressOf(2, 0));
  EXPECT_EQ("0000:02:00.0", bus.AddressOf(2, 0)->Name());
  EXPECT_FALSE(bus.AddressOf(9, 0));
}

TEST(PciBus, BusWithoutAdaptersFindsNone) {
  PciBus bus(Dump("empty_bus.dump"));
  EXPECT_EQ(Found({true, 0x86, 0, 0}), Find(bus, GEN1, 0));
  EXPECT_EQ(Found({true, 0x86, 0, 0}), Find(bus, GEN2, 0));
  // The bus does hold other devices: this one is at 0x28, which is device 5, function 0 (5 << 3 |
  // 0).
  EXPECT_EQ(Found({false, 0, 0, 0x28}), Find(bus, 0x0012, 0, 0x1000));
  // Vendor 0xFFFF is what an empty slot reads, so it is answered with 0x83, bad vendor id, and not
  // with 0x86.
  EXPECT_EQ(Found({true, 0x83, 0, 0}), Find(bus, GEN1, 0, 0xFFFF));
}

TEST(PciBus, DumpThatEndsEarlyFailsTheReadsPastItsEnd) {
  PciBus bus(Dump("truncated.dump"));
  ASSERT_EQ(Found({false, 0, 2, 0x00}), Find(bus, GEN1, 1));
  // Offset 0x10 is still inside the dump, so only reads past its end may fail, not the whole
  // device.
  EXPECT_EQ(0x0401, bus.ReadConfigWord(2, 0, 0x10).word);
  testing::internal::CaptureStderr();
  txp::PciConfigAnswer subsystem = bus.ReadConfigWord(2, 0, 0x2E);
  EXPECT_EQ("txpflash: cannot read PCI configuration of 0000:02:00.0 offset 0x2E\n",
            testing::internal::GetCapturedStderr());
  EXPECT_TRUE(subsystem.carry);
  EXPECT_EQ(0x87, subsystem.returnCode);
}

// libpci would end the program here; instead every call fails as on a PC
// without a PCI BIOS, after one line that gives libpci's reason.
TEST(PciBus, LibraryFailureBecomesAPciBiosFailure) {
  txptest::TempDir dir;
  struct Case {
    PciBusSource source;
    std::string message;
  };
  // Neither path is created in the fresh temporary directory, so opening them has to fail.
  std::string missing = (dir.path() / "missing.dump").string();
  std::string sysfs = (dir.path() / "sys").string();
  // The first case names a usual sysfs root as well, yet the dump's error is expected: a dump that
  // cannot be opened is not replaced by sysfs.
  const Case cases[] = {
      {{"/sys", missing}, "libpci: dump: Cannot open " + missing + ": No such file or directory"},
      {Dump("truncated_mid_byte.dump"), "libpci: dump: Malformed line"},
      {{sysfs, ""}, "libpci: Cannot open " + sysfs + "/bus/pci/devices"},
  };
  for (const Case& c : cases) {
    // Here the capture comes before the constructor, because the library fails while the bus is
    // being built.
    testing::internal::CaptureStderr();
    PciBus bus(c.source);
    EXPECT_EQ("txpflash: " + c.message + "\n", testing::internal::GetCapturedStderr());
    // 0x81 is the PCI BIOS code for a function that is not supported.
    EXPECT_EQ(Found({true, 0x81, 0, 0}), Find(bus, GEN1, 0));
    txp::PciConfigAnswer answer = bus.ReadConfigWord(1, 0, 0x10);
    EXPECT_TRUE(answer.carry);
    EXPECT_EQ(0x81, answer.returnCode);
  }
}

}  // namespace
