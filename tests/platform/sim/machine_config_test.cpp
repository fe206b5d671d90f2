// machine.json read into a machine description: the defaults a short file
// gets, numbers in either spelling, faults, and a one-line message naming the
// file and the place for each kind of mistake.
#include "platform/sim/machine_config.h"

#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using txpsim::DeviceConfig;
using txpsim::MachineConfig;
using txpsim::ParseMachineConfig;

// Hands JSON text to ParseMachineConfig and checks the result from two sides: accepted input goes
// through Parse and has its MachineConfig fields compared, while the table of mistakes goes
// through Fault and has the exception's text compared. Parse writes the format and the device list
// itself and puts rest after the closing bracket, so rest must be empty or start with a comma.
// Both helpers pass the name m.json, which is why the expected messages begin with it. The tests
// share no state and can run in any order.
MachineConfig Parse(const std::string& devices, const std::string& rest = "") {
  return ParseMachineConfig(R"({"format": 1, "devices": [)" + devices + "]" + rest + "}", "m.json");
}

// Turns the outcome of a parse into one string that a table row can be compared with. Text that
// parses gives "accepted", which equals none of the expected messages, so a mistake that slips
// through shows as a mismatch. Only std::runtime_error is caught; an exception of another kind
// ends the whole test instead of failing one row.
std::string Fault(const std::string& text) {
  try {
    ParseMachineConfig(text, "m.json");
  } catch (const std::runtime_error& fault) {
    return fault.what();
  }
  return "accepted";
}

TEST(MachineConfig, ShortDevicesGetTheirDefaults) {
  // Two adapters give only a generation and bar0, one in each number spelling: "0x0301" as a
  // string and 1025, which is 0x0401. The third device has no generation, so it must bring both of
  // its ids; 4660 is 0x1234.
  MachineConfig machine = Parse(
      R"({"generation": 1, "bar0": "0x0301"}, {"generation": 2, "bar0": 1025},
         {"vendor_id": "0x8086", "device_id": 4660})");
  EXPECT_TRUE(machine.pciBios);
  ASSERT_EQ(3u, machine.devices.size());
  const DeviceConfig& first = machine.devices[0];
  EXPECT_EQ("dev0", first.name);
  EXPECT_EQ(0x1F3A, first.vendorId);
  EXPECT_EQ(0x4500, first.deviceId);
  // The default bus is the index in the list plus one, which keeps devices that name no bus from
  // colliding.
  EXPECT_EQ(1, first.bus);
  EXPECT_EQ(0, first.DeviceFunction());
  EXPECT_EQ(0x0301, first.bar0);
  // This default follows the generation, not the place in the list: a generation 2 adapter listed
  // third gets bus 3 but subsystem 2.
  EXPECT_EQ(1, first.subsystemId);
  EXPECT_EQ(0x1F3A, first.subsystemVendorId);
  EXPECT_EQ(0, first.savedRegister);
  EXPECT_EQ(0x20, first.flash.deviceCode);
  EXPECT_EQ("dev0.nvram", first.nvramFile);
  EXPECT_EQ("dev0.flash", first.flashFile);
  EXPECT_FALSE(first.powerCutAfter.has_value());
  const DeviceConfig& second = machine.devices[1];
  EXPECT_EQ(0x4600, second.deviceId);
  EXPECT_EQ(2, second.bus);
  EXPECT_EQ(0x0401, second.bar0);
  EXPECT_EQ(2, second.subsystemId);
  const DeviceConfig& foreign = machine.devices[2];
  EXPECT_FALSE(foreign.IsAdapter());
  EXPECT_EQ(0x8086, foreign.vendorId);
  EXPECT_EQ(0x1234, foreign.deviceId);
}

TEST(MachineConfig, EveryKeyAndFaultIsTaken) {
  // Where the test above pins a default, the value here differs from it, so a key that is dropped
  // cannot pass unnoticed. The ids stand beside a generation and must win over the ones it
  // implies. Spellings are mixed even within one list: 46 after "0x2C" has to arrive as 0x2E.
  MachineConfig machine = Parse(
      R"({"name": "a", "generation": 1, "bus": 7, "slot": 3, "function": 1, "bar0": "0x0501",
          "vendor_id": "0x1111", "device_id": "0x2222", "subsystem_id": "0x0009",
          "subsystem_vendor_id": 0, "saved_register": "0xBEEF", "flash_device_code": "0x6D",
          "nvram_file": "n.bin", "flash_file": "f.bin",
          "faults": {"config_read_fail": ["0x2C", 46], "config_read_status": {"0x10": "0x42"},
                     "nvram": "never-ready", "nvram_busy_polls": 5, "flash_busy_reads": 6,
                     "flash_erase_busy_reads": 7, "flash_erase_fail": ["0x4000"],
                     "flash_program_fail": [256], "flash_dq5_glitch": ["0x1FFFF"],
                     "flash_never_ready": true, "flash_write_protect": true,
                     "power_cut_after": 25, "interrupt_after": "0x10",
                     "interrupt_signal": "SIGTERM", "vanish_after": 7}})",
      R"(, "pci_bios": false)");
  EXPECT_FALSE(machine.pciBios);
  const DeviceConfig& device = machine.devices.at(0);
  EXPECT_EQ("a", device.name);
  EXPECT_EQ(7, device.bus);
  // The slot sits above the three function bits, as PCI packs them: 3 << 3 is 24, and function 1
  // makes it 25, or 0x19.
  EXPECT_EQ((3 << 3) | 1, device.DeviceFunction());
  EXPECT_EQ(0x1111, device.vendorId);
  EXPECT_EQ(0x2222, device.deviceId);
  EXPECT_EQ(9, device.subsystemId);
  // An explicit 0 is a value and must not be taken for a missing key, which would bring back
  // 0x1F3A.
  EXPECT_EQ(0, device.subsystemVendorId);
  EXPECT_EQ(0xBEEF, device.savedRegister);
  EXPECT_EQ(0x6D, device.flash.deviceCode);
  EXPECT_EQ("n.bin", device.nvramFile);
  EXPECT_EQ("f.bin", device.flashFile);
  EXPECT_EQ((std::vector<uint16_t>{0x2C, 0x2E}), device.configReadFail);
  EXPECT_EQ(0x42, device.configReadStatus.at(0x10));
  EXPECT_EQ(txpsim::EepromFault::NEVER_READY, device.eeprom.fault);
  EXPECT_EQ(5u, device.eeprom.busyPolls);
  EXPECT_EQ(6u, device.flash.programBusyReads);
  EXPECT_EQ(7u, device.flash.eraseBusyReads);
  EXPECT_EQ((std::vector<uint32_t>{0x4000}), device.flash.eraseFail);
  EXPECT_EQ((std::vector<uint32_t>{0x100}), device.flash.programFail);
  // 0x1FFFF is 131071, the last byte of a 131072-byte chip, so the top of the address range has to
  // be accepted.
  EXPECT_EQ((std::vector<uint32_t>{0x1FFFF}), device.flash.dq5Glitch);
  EXPECT_TRUE(device.flash.neverReady);
  EXPECT_TRUE(device.flash.writeProtect);
  EXPECT_EQ(25u, device.powerCutAfter.value_or(0));
  EXPECT_EQ(16u, device.interruptAfter.value_or(0));
  EXPECT_EQ(SIGTERM, device.interruptSignal);
  EXPECT_EQ(7u, device.vanishAfter.value_or(0));
}

TEST(MachineConfig, UntimedUnlessTheMachineAsks) {
  MachineConfig machine = Parse(R"({"generation": 1, "bar0": 769})");
  EXPECT_FALSE(machine.timing.has_value());
  EXPECT_FALSE(machine.devices[0].flash.timed);
  EXPECT_FALSE(machine.devices[0].eeprom.timed);
}

// The datasheets' typical figures, the machine's own and a device's own, each
// times the scale.
TEST(MachineConfig, TimingFiguresAreScaledAndOverriddenPerDevice) {
  // A figure comes from the device's timing if given there, else from the machine's, else from the
  // defaults, and is then scaled. The first adapter takes the machine's 8 ms EEPROM cycle, which
  // at 0.1 becomes 800000 ns; the second's own 10 ms becomes 1000000 ns. Its 0.5 us port access
  // ends at 50 ns, against 100 ns from the default of 1 us.
  MachineConfig machine = Parse(
      R"({"generation": 1, "bar0": 769},
         {"generation": 2, "bar0": 1025,
          "timing": {"sector_erase_ms": 2000, "byte_program_us": 300, "eeprom_cycle_ms": 10,
                     "port_access_us": 0.5}})",
      R"(, "timing": {"scale": 0.1, "eeprom_cycle_ms": 8})");
  ASSERT_TRUE(machine.timing.has_value());
  EXPECT_EQ(100, machine.timing->portAccessNanoseconds);
  EXPECT_EQ(txpsim::MachineClock::WALL, machine.timing->clock);
  const DeviceConfig& typical = machine.devices[0];
  EXPECT_TRUE(typical.flash.timed);
  EXPECT_TRUE(typical.eeprom.timed);
  EXPECT_EQ(100000000, typical.flash.eraseNanoseconds);
  EXPECT_EQ(700, typical.flash.programNanoseconds);
  EXPECT_EQ(800000, typical.eeprom.cycleNanoseconds);
  EXPECT_EQ(100, typical.portAccessNanoseconds);
  const DeviceConfig& slow = machine.devices[1];
  EXPECT_EQ(200000000, slow.flash.eraseNanoseconds);
  EXPECT_EQ(30000, slow.flash.programNanoseconds);
  EXPECT_EQ(1000000, slow.eeprom.cycleNanoseconds);
  EXPECT_EQ(50, slow.portAccessNanoseconds);
}

TEST(MachineConfig, VirtualClockOnlyWhenTheMachineAsks) {
  MachineConfig machine =
      Parse(R"({"generation": 1, "bar0": 769})", R"(, "timing": {"clock": "virtual"})");
  ASSERT_TRUE(machine.timing.has_value());
  EXPECT_EQ(txpsim::MachineClock::VIRTUAL, machine.timing->clock);
  // The timed flag follows from the "timing" object being there, whichever clock it names.
  EXPECT_TRUE(machine.devices[0].flash.timed);
}

TEST(MachineConfig, MistakesAreNamedInOneLine) {
  // Rows hold whole documents instead of going through Parse, because several get wrong the very
  // parts Parse supplies, such as the format or the list's closing bracket.
  struct Case {
    const char* json;
    const char* fault;
  };
  // 65536 is one more than 16 bits hold. In the overlap row the bases are 0x0300 and 0x0380 once
  // the low flag bit is dropped, only 0x80 apart. In the row about the same bus, the second
  // adapter asks for bus 1, which the first has by default. A scale of 0.0001 leaves the default 1
  // us access at 0.1 ns, below the 1 ns demanded. The last row puts its number on the third line
  // to check the line count.
  const Case cases[] = {
      {R"({"devices": []})", "m.json: format: must be 1"},
      {R"({"format": 2, "devices": []})", "m.json: format: must be 1"},
      {R"({"format": 1})", "m.json: devices: must be a list"},
      {R"({"format": 1, "devices": [], "extra": 1})", "m.json: unknown key \"extra\""},
      {R"({"format": 1, "devices": [{"generation": 3, "bar0": 769}]})",
       "m.json: devices[0].generation: must be at most 2"},
      {R"({"format": 1, "devices": [{"generation": 0, "bar0": 769}]})",
       "m.json: devices[0].generation: must be 1 or 2"},
      {R"({"format": 1, "devices": [{"generation": 1}]})",
       "m.json: devices[0]: an adapter needs \"bar0\""},
      {R"({"format": 1, "devices": [{"vendor_id": 1}]})",
       "m.json: devices[0]: a device without \"generation\" needs \"vendor_id\" and \"device_id\""},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": "0x1G"}]})",
       "m.json: devices[0].bar0: \"0x1G\" is not a number"},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": -1}]})",
       "m.json: devices[0].bar0: must not be negative"},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 65536}]})",
       "m.json: devices[0].bar0: must be at most 65535"},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 769, "faults": {"nvram": "x"}}]})",
       "m.json: devices[0].faults.nvram: must be \"ok\", \"stuck-high\", \"stuck-low\", "
       "\"never-ready\" or \"ignore-writes\""},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 769,
           "faults": {"interrupt_signal": "SIGINT"}}]})",
       "m.json: devices[0].faults.interrupt_signal: needs \"interrupt_after\""},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 769},
           {"generation": 2, "bar0": 1025, "bus": 1}]})",
       "m.json: devices[1]: another device sits at the same bus, slot and function"},
      {R"({"format": 1, "devices": [{"name": "a", "generation": 1, "bar0": "0x0301"},
           {"generation": 2, "bar0": "0x0381"}]})",
       "m.json: devices[1]: its register window overlaps that of a"},
      {R"({"format": 1, "devices": [)", "m.json: not valid JSON ("},
      {R"({"format": 1, "devices": [], "timing": {"scale": 0}})",
       "m.json: timing.scale: must be more than 0"},
      {R"({"format": 1, "devices": [], "timing": {"scale": "fast"}})",
       "m.json: timing.scale: must be a number"},
      {R"({"format": 1, "devices": [], "timing": {"speed": 1}})",
       "m.json: timing: unknown key \"speed\""},
      {R"({"format": 1, "devices": [], "timing": {"clock": "fast"}})",
       "m.json: timing.clock: must be \"wall\" or \"virtual\""},
      {R"({"format": 1, "devices": [], "timing": {"clock": "virtual", "port_access_us": 0}})",
       "m.json: timing: port_access_us must give every access at least 1 ns on the virtual "
       "clock"},
      {R"({"format": 1, "timing": {"clock": "virtual", "scale": 0.0001},
           "devices": [{"generation": 1, "bar0": 769}]})",
       "m.json: timing: port_access_us must give every access at least 1 ns on the virtual "
       "clock"},
      {R"({"format": 1, "timing": {"clock": "virtual"}, "devices": [{"generation": 1, "bar0": 769,
           "timing": {"port_access_us": 0}}]})",
       "m.json: devices[0].timing: port_access_us must give every access at least 1 ns on the "
       "virtual clock"},
      {R"({"format": 1, "timing": {}, "devices": [{"generation": 1, "bar0": 769,
           "timing": {"sector_erase_ms": -1}}]})",
       "m.json: devices[0].timing.sector_erase_ms: must not be negative"},
      {R"({"format": 1, "timing": {}, "devices": [{"generation": 1, "bar0": 769,
           "timing": {"scale": 2}}]})",
       "m.json: devices[0].timing: unknown key \"scale\""},
      {R"({"format": 1, "devices": [{"generation": 1, "bar0": 769,
           "timing": {"sector_erase_ms": 1}}]})",
       "m.json: devices[0].timing: needs the machine's \"timing\""},
      {"{\"format\": 1,\n \"devices\": [{\"generation\": 1,\n \"bar0\": -1e400}]}",
       "m.json: line 3: the number -1e400 is too large"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.json);
    // The full message is kept here because the tag has to be looked for before the cut below
    // removes the library's text.
    std::string fault = Fault(test.json);
    // The JSON library's own tag is never part of the message.
    EXPECT_EQ(std::string::npos, fault.find("[json.exception.")) << fault;
    std::string expected = test.fault;
    if (expected.ends_with("(")) {  // the JSON library's own text follows
      // At most this many characters are taken, so a shorter result such as "accepted" stays whole
      // and still fails the comparison.
      fault = fault.substr(0, expected.size());
    }
    EXPECT_EQ(expected, fault);
    EXPECT_EQ(std::string::npos, fault.find('\n'));
  }
}

}  // namespace
