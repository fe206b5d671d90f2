// Reading machine.json. Every key is checked, so that a typing error in a test
// machine shows as a message rather than as a device that silently lacks a fault.
#include "platform/sim/machine_config.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <type_traits>

#include "base/monotonic_clock.h"

namespace txpsim {
namespace {

using nlohmann::json;

// Both constants are compared with unsigned bytes. Bytes from 0x80 up count as neither control nor
// delete, so UTF-8 text passes unchanged through the escaping and the file name test.
constexpr unsigned char FIRST_PRINTABLE = 0x20;
constexpr unsigned char DELETE_CHARACTER = 0x7F;

std::string EscapeControlCharacters(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    // Plain char may be signed. Without the cast a UTF-8 byte such as 0xC3 would be negative,
    // would pass for a control character and would index HEX below its start.
    auto byte = static_cast<unsigned char>(c);
    if ('\n' == c) {
      escaped += "\\n";
    } else if ('\r' == c) {
      escaped += "\\r";
    } else if ('\t' == c) {
      escaped += "\\t";
    } else if (FIRST_PRINTABLE > byte || DELETE_CHARACTER == byte) {
      static const char HEX[] = "0123456789ABCDEF";
      escaped += "\\x";
      // The high half of the byte comes first: 0x1B gives HEX[1] and HEX[11], so the text shows
      // \x1B.
      escaped += HEX[byte >> 4];
      escaped += HEX[byte & 0x0F];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// A chip file lies in the machine directory itself: a machine directory
// received from someone else must not make the simulator write elsewhere.
bool IsPlainFileName(const std::string& name) {
  // Only the two exact names are refused here. A name that merely begins with a dot, such as
  // ".chip", passes.
  if (name.empty() || "." == name || ".." == name) {
    return false;
  }
  for (char c : name) {
    auto byte = static_cast<unsigned char>(c);
    if ('/' == c || FIRST_PRINTABLE > byte || DELETE_CHARACTER == byte) {
      return false;
    }
  }
  return true;
}

// Holds the file name for messages and the checks for single values. A check either returns a
// value within its limits or leaves through Fail, which throws, so callers use results without
// testing them again.
class ConfigReader {
 public:
  explicit ConfigReader(std::string fileName) : fileName_(std::move(fileName)) {}

  // The message is one line whatever the file holds: control characters in a
  // key, a value or the JSON library's own text are shown escaped.
  [[noreturn]] void Fail(const std::string& where, const std::string& fault) const {
    // An empty where drops its part of the message: with it the text reads "machine.json:
    // devices[0].bus: must be at most 255", without it the fault follows the file name directly.
    // Escaping comes last so that it covers all three parts.
    throw std::runtime_error(
        EscapeControlCharacters(fileName_ + ": " + (where.empty() ? "" : where + ": ") + fault));
  }

  // A JSON integer, or a string holding a decimal or 0x hexadecimal number.
  uint64_t Number(const json& value, const std::string& where, uint64_t max) const {
    uint64_t number = 0;
    // The order of the tests matters. The library reports an unsigned number as an integer too, so
    // only a number written with a minus sign reaches the second branch. A figure with a fraction
    // or exponent, even 1.0, ends in the last one.
    if (value.is_number_unsigned()) {
      number = value.get<uint64_t>();
    } else if (value.is_number_integer()) {
      Fail(where, "must not be negative");
    } else if (value.is_string()) {
      number = ParseNumberText(value.get<std::string>(), where);
    } else {
      Fail(where, "must be a number");
    }
    // Callers narrow the result with a static_cast, and this limit is what keeps those casts from
    // dropping bits. The max they pass must therefore fit the type they cast to.
    if (number > max) {
      Fail(where, "must be at most " + std::to_string(max));
    }
    return number;
  }

  void CheckKeys(const json& object, const std::set<std::string>& known,
                 const std::string& where) const {
    // The type is tested first because items() also walks values that are not objects, and would
    // then hand out made-up keys.
    if (!object.is_object()) {
      Fail(where, "must be an object");
    }
    for (const auto& item : object.items()) {
      if (!known.contains(item.key())) {
        Fail(where, "unknown key \"" + item.key() + "\"");
      }
    }
  }

  std::vector<uint32_t> NumberList(const json& value, const std::string& where,
                                   uint64_t max) const {
    if (!value.is_array()) {
      Fail(where, "must be a list of numbers");
    }
    std::vector<uint32_t> numbers;
    for (size_t i = 0; i < value.size(); ++i) {
      // The index goes into the message, so a bad third entry is reported as "flash_erase_fail[2]"
      // behind the device's path. The cast needs a max of at most 0xFFFFFFFF; an empty list is
      // accepted and gives an empty vector.
      numbers.push_back(
          static_cast<uint32_t>(Number(value[i], where + "[" + std::to_string(i) + "]", max)));
    }
    return numbers;
  }

  // A JSON number, whole or not, from 0 (or just above it) to max.
  double Real(const json& value, const std::string& where, double max, bool zeroAllowed) const {
    if (!value.is_number()) {
      Fail(where, "must be a number");
    }
    // The library converts whole numbers as well, so 5 and 5.0 give the same figure. Unlike
    // Number, this takes no strings.
    double number = value.get<double>();
    if (number < 0 || (!zeroAllowed && number == 0)) {
      Fail(where, zeroAllowed ? "must not be negative" : "must be more than 0");
    }
    if (number > max) {
      // The limit is printed as a whole number, so max should be one, or the message would name a
      // lower limit than the one applied.
      Fail(where, "must be at most " + std::to_string(static_cast<uint64_t>(max)));
    }
    return number;
  }

  bool Boolean(const json& value, const std::string& where) const {
    if (!value.is_boolean()) {
      Fail(where, "must be true or false");
    }
    return value.get<bool>();
  }

  std::string Text(const json& value, const std::string& where) const {
    if (!value.is_string() || value.get<std::string>().empty()) {
      Fail(where, "must be a non-empty string");
    }
    return value.get<std::string>();
  }

 private:
  uint64_t ParseNumberText(const std::string& text, const std::string& where) const {
    // A bare "0x" is too short to count as hexadecimal. It is then read as decimal and fails on
    // its 'x'.
    bool hex = text.size() > 2 && '0' == text[0] && ('x' == text[1] || 'X' == text[1]);
    std::string digits = hex ? text.substr(2) : text;
    // Sixteen hexadecimal digits fill 64 bits exactly and sixteen decimal ones stay below 10^16,
    // so the conversion below cannot overflow. Leading zeros count towards the sixteen.
    if (digits.empty() || digits.size() > 16) {
      Fail(where, "\"" + text + "\" is not a number");
    }
    // strtoull would skip leading blanks, take a sign and stop quietly at the first foreign
    // character. Checking each character first rules all of that out.
    for (char c : digits) {
      bool ok = hex ? isxdigit(static_cast<unsigned char>(c)) != 0
                    : isdigit(static_cast<unsigned char>(c)) != 0;
      if (!ok) {
        Fail(where, "\"" + text + "\" is not a number");
      }
    }
    // The base is given outright, so "010" is ten and not the octal eight that base 0 would make
    // of it.
    return std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
  }

  std::string fileName_;
};

const std::set<std::string> MACHINE_KEYS = {"format", "pci_bios", "timing", "devices"};
// ParseDevice looks its keys up by name, and CheckKeys refuses whatever is not in this set. A new
// key has to be added in both places.
const std::set<std::string> DEVICE_KEYS = {
    "name",           "generation",        "vendor_id",  "device_id",    "bus",
    "slot",           "function",          "bar0",       "subsystem_id", "subsystem_vendor_id",
    "saved_register", "flash_device_code", "nvram_file", "flash_file",   "faults",
    "timing"};
// Must agree with the chain of comparisons in ParseFaults: a key listed only here would be
// accepted and then have no effect.
const std::set<std::string> FAULT_KEYS = {
    "config_read_fail",  "config_read_status",  "nvram",
    "nvram_busy_polls",  "flash_busy_reads",    "flash_erase_busy_reads",
    "flash_erase_fail",  "flash_program_fail",  "flash_dq5_glitch",
    "flash_never_ready", "flash_write_protect", "power_cut_after",
    "interrupt_after",   "interrupt_signal",    "vanish_after"};

// The signals a simulated interrupt may send: those that ask the program to
// stop, and SIGPIPE, which it ignores.
const std::map<std::string, int> INTERRUPT_SIGNALS = {
    {"SIGHUP", SIGHUP},   {"SIGINT", SIGINT},       {"SIGQUIT", SIGQUIT}, {"SIGPIPE", SIGPIPE},
    {"SIGALRM", SIGALRM}, {"SIGTERM", SIGTERM},     {"SIGUSR1", SIGUSR1}, {"SIGUSR2", SIGUSR2},
    {"SIGXCPU", SIGXCPU}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF}, {"SIGPWR", SIGPWR},
    {"SIGIO", SIGIO},     {"SIGRTMIN", SIGRTMIN}};

int ParseInterruptSignal(const ConfigReader& reader, const json& value, const std::string& where) {
  std::string name = value.is_string() ? value.get<std::string>() : "";
  auto found = INTERRUPT_SIGNALS.find(name);
  if (found == INTERRUPT_SIGNALS.end()) {
    // The list in the message is built from the table itself, so a signal added there shows up
    // here too, in the map's alphabetical order.
    std::string names;
    for (const auto& [known, number] : INTERRUPT_SIGNALS) {
      names += (names.empty() ? "\"" : ", \"") + known + "\"";
    }
    reader.Fail(where, "must be one of " + names);
  }
  return found->second;
}

EepromFault ParseEepromFault(const ConfigReader& reader, const json& value,
                             const std::string& where) {
  // The failure message below spells these names out by hand, so a new mode has to be added to it
  // as well.
  static const std::map<std::string, EepromFault> MODES = {
      {"ok", EepromFault::NONE},
      {"stuck-high", EepromFault::STUCK_HIGH},
      {"stuck-low", EepromFault::STUCK_LOW},
      {"never-ready", EepromFault::NEVER_READY},
      {"ignore-writes", EepromFault::IGNORE_WRITES}};
  std::string mode = value.is_string() ? value.get<std::string>() : "";
  auto found = MODES.find(mode);
  if (found == MODES.end()) {
    reader.Fail(where,
                "must be \"ok\", \"stuck-high\", \"stuck-low\", \"never-ready\" or "
                "\"ignore-writes\"");
  }
  return found->second;
}

void ParseConfigReadStatus(const ConfigReader& reader, const json& value, const std::string& where,
                           DeviceConfig& device) {
  if (!value.is_object()) {
    reader.Fail(where, "must be an object of offset: AH");
  }
  for (const auto& item : value.items()) {
    std::string itemWhere = where + "." + item.key();
    // A JSON key is always a string. Wrapping it as a JSON value lets Number read it, so {"0x40":
    // "0x87"} stores 0x87 for offset 0x40. Two spellings of one offset, such as "0x40" and "64",
    // pass as separate keys, and the later in the library's key order wins.
    auto offset = static_cast<uint16_t>(reader.Number(json(item.key()), itemWhere, 0xFF));
    device.configReadStatus[offset] =
        static_cast<uint8_t>(reader.Number(item.value(), itemWhere, 0xFF));
  }
}

// Writes only the settings whose keys are present; the rest of the device keeps its defaults. Keys
// are checked before the loop, so a misspelt one fails before anything is stored.
void ParseFaults(const ConfigReader& reader, const json& faults, const std::string& where,
                 DeviceConfig& device) {
  reader.CheckKeys(faults, FAULT_KEYS, where);
  for (const auto& item : faults.items()) {
    const std::string& key = item.key();
    const json& value = item.value();
    std::string at = where + "." + key;
    if ("config_read_fail" == key) {
      for (uint32_t offset : reader.NumberList(value, at, 0xFF)) {
        device.configReadFail.push_back(static_cast<uint16_t>(offset));
      }
    } else if ("config_read_status" == key) {
      ParseConfigReadStatus(reader, value, at, device);
    } else if ("nvram" == key) {
      device.eeprom.fault = ParseEepromFault(reader, value, at);
    } else if ("nvram_busy_polls" == key) {
      device.eeprom.busyPolls = static_cast<uint32_t>(reader.Number(value, at, 0xFFFFFFFF));
    } else if ("flash_busy_reads" == key) {
      device.flash.programBusyReads = static_cast<uint32_t>(reader.Number(value, at, 0xFFFFFFFF));
    } else if ("flash_erase_busy_reads" == key) {
      device.flash.eraseBusyReads = static_cast<uint32_t>(reader.Number(value, at, 0xFFFFFFFF));
    } else if ("flash_erase_fail" == key) {
      // The limit is 0x1FFFF, the chip's last address. For the erase list an address stands for
      // the whole sector that holds it: JedecFlash fails the erase of any range containing one.
      device.flash.eraseFail = reader.NumberList(value, at, FLASH_SIZE - 1);
    } else if ("flash_program_fail" == key) {
      device.flash.programFail = reader.NumberList(value, at, FLASH_SIZE - 1);
    } else if ("flash_dq5_glitch" == key) {
      device.flash.dq5Glitch = reader.NumberList(value, at, FLASH_SIZE - 1);
    } else if ("flash_never_ready" == key) {
      device.flash.neverReady = reader.Boolean(value, at);
    } else if ("flash_write_protect" == key) {
      device.flash.writeProtect = reader.Boolean(value, at);
    } else if ("power_cut_after" == key) {
      device.powerCutAfter = reader.Number(value, at, UINT64_MAX);
    } else if ("interrupt_after" == key) {
      device.interruptAfter = reader.Number(value, at, UINT64_MAX);
    } else if ("vanish_after" == key) {
      device.vanishAfter = reader.Number(value, at, UINT64_MAX);
    } else if ("interrupt_signal" == key) {
      device.interruptSignal = ParseInterruptSignal(reader, value, at);
    }
  }
  // Asks the JSON object rather than the parsed device, so an "interrupt_after" of 0 still counts
  // as given. It runs after the loop, when the signal's own name has already been checked.
  if (faults.contains("interrupt_signal") && !faults.contains("interrupt_after")) {
    reader.Fail(where + ".interrupt_signal", "needs \"interrupt_after\"");
  }
}

// A chip's or the bus's time on a timed machine: the key's figure in its
// unit, the datasheets' typical figure when absent, times the machine's scale.
struct TimingKey {
  const char* key;
  // Counted in the key's own unit, as is the figure in the file. The conversion to nanoseconds
  // happens once, in Nanoseconds().
  double typical;
  int64_t unitNanoseconds;
};
// The key sets below copy their names from these objects, so the objects have to be defined first.
const TimingKey SECTOR_ERASE = {"sector_erase_ms", 1000, NANOSECONDS_PER_MILLISECOND};
const TimingKey BYTE_PROGRAM = {"byte_program_us", 7, NANOSECONDS_PER_MICROSECOND};
const TimingKey EEPROM_CYCLE = {"eeprom_cycle_ms", 5, NANOSECONDS_PER_MILLISECOND};
const TimingKey PORT_ACCESS = {"port_access_us", 1, NANOSECONDS_PER_MICROSECOND};
// Scale and clock are missing here on purpose of the check: they hold for the whole machine, and a
// device that names one is refused.
const std::set<std::string> DEVICE_TIMING_KEYS = {SECTOR_ERASE.key, BYTE_PROGRAM.key,
                                                  EEPROM_CYCLE.key, PORT_ACCESS.key};
const std::set<std::string> MACHINE_TIMING_KEYS = {
    "scale", "clock", SECTOR_ERASE.key, BYTE_PROGRAM.key, EEPROM_CYCLE.key, PORT_ACCESS.key};
const std::map<std::string, MachineClock> CLOCKS = {{"wall", MachineClock::WALL},
                                                    {"virtual", MachineClock::VIRTUAL}};
constexpr double LONGEST_TIMING_SCALE = 1000;
// One hour, before scaling. With the largest scale that makes 3.6e15 ns, which int64_t holds with
// room to spare, even after JedecFlash multiplies a sector's time by ten for a chip erase.
constexpr double LONGEST_TIMING_NANOSECONDS = 3600.0 * NANOSECONDS_PER_SECOND;

// The figure a device gets: its own, else the machine's, else the typical one.
int64_t Nanoseconds(const ConfigReader& reader, const TimingKey& timing, const json* machine,
                    const json* device, const std::string& machineWhere,
                    const std::string& deviceWhere, double scale) {
  double figure = timing.typical;
  // The machine comes first and the device second, so the device's figure overwrites the
  // machine's. Both are checked, which means a bad machine figure fails even where every device
  // has its own. Either pointer may be null.
  for (auto [object, where] : {std::pair{machine, machineWhere}, std::pair{device, deviceWhere}}) {
    if (object != nullptr && object->contains(timing.key)) {
      // The limit is turned into the key's unit: an hour is 3,600,000 for a key in milliseconds.
      // Zero is allowed, for a chip that takes no time.
      figure = reader.Real((*object)[timing.key], where + "." + timing.key,
                           LONGEST_TIMING_NANOSECONDS / static_cast<double>(timing.unitNanoseconds),
                           true);
    }
  }
  // For example, 7 microseconds at scale 0.5 give 7 * 1000 * 0.5 = 3500 ns. The cast cuts off
  // fractions, so 0.0004 microseconds become 0 ns.
  return static_cast<int64_t>(figure * static_cast<double>(timing.unitNanoseconds) * scale);
}

MachineClock ParseClock(const ConfigReader& reader, const json& value) {
  auto found = CLOCKS.find(value.is_string() ? value.get<std::string>() : "");
  if (found == CLOCKS.end()) {
    reader.Fail("timing.clock", "must be \"wall\" or \"virtual\"");
  }
  return found->second;
}

// On the virtual clock only the accesses move time on while the program polls
// a busy chip, so an access that takes no time would poll for ever.
void CheckAccessMovesTime(const ConfigReader& reader, const MachineTiming& timing,
                          int64_t accessNanoseconds, const std::string& where) {
  // Tests the scaled and truncated result rather than the figure in the file, because a small
  // figure or scale can also end at 0 ns. On the wall clock 0 is accepted.
  if (MachineClock::VIRTUAL == timing.clock && accessNanoseconds < 1) {
    reader.Fail(where, "port_access_us must give every access at least 1 ns on the virtual clock");
  }
}

std::optional<MachineTiming> ParseMachineTiming(const ConfigReader& reader, const json& root) {
  // An empty result means an untimed machine, which ParseDeviceTiming relies on. The test also has
  // to come before the lookup, since operator[] on a const JSON object requires the key to exist.
  if (!root.contains("timing")) {
    return std::nullopt;
  }
  const json& timing = root["timing"];
  reader.CheckKeys(timing, MACHINE_TIMING_KEYS, "timing");
  MachineTiming machine;
  if (timing.contains("scale")) {
    // Zero is refused here, although single figures may be zero: it would wipe out every time at
    // once.
    machine.scale = reader.Real(timing["scale"], "timing.scale", LONGEST_TIMING_SCALE, false);
  }
  if (timing.contains("clock")) {
    machine.clock = ParseClock(reader, timing["clock"]);
  }
  // Scale and clock must have been read by now, as the figure is multiplied by the one and checked
  // against the other.
  machine.portAccessNanoseconds =
      Nanoseconds(reader, PORT_ACCESS, &timing, nullptr, "timing", "", machine.scale);
  CheckAccessMovesTime(reader, machine, machine.portAccessNanoseconds, "timing");
  return machine;
}

// timing: the machine's, parsed already.
void ParseDeviceTiming(const ConfigReader& reader, const json& root, const json& entry,
                       const std::string& where, const std::optional<MachineTiming>& timing,
                       DeviceConfig& device) {
  // Stays null when the device has no timing of its own; Nanoseconds() then falls back to the
  // machine's figure.
  const json* own = nullptr;
  if (entry.contains("timing")) {
    own = &entry["timing"];
    reader.CheckKeys(*own, DEVICE_TIMING_KEYS, where + ".timing");
    if (!root.contains("timing")) {
      reader.Fail(where + ".timing", "needs the machine's \"timing\"");
    }
  }
  // On an untimed machine the flash keeps timed at false and goes on counting status reads.
  if (!timing) {
    return;
  }
  // The lookup is valid because timing holds a value only when ParseMachineTiming found this key.
  const json* machine = &root["timing"];
  auto figure = [&](const TimingKey& key) {
    return Nanoseconds(reader, key, machine, own, "timing", where + ".timing", timing->scale);
  };
  device.flash.timed = true;
  device.flash.eraseNanoseconds = figure(SECTOR_ERASE);
  device.flash.programNanoseconds = figure(BYTE_PROGRAM);
  device.eeprom.timed = true;
  device.eeprom.cycleNanoseconds = figure(EEPROM_CYCLE);
  device.portAccessNanoseconds = figure(PORT_ACCESS);
  // The machine's figure passed this check already, but the device may have replaced it with one
  // that is too small.
  CheckAccessMovesTime(reader, *timing, device.portAccessNanoseconds, where + ".timing");
}

void CheckChipFileName(const ConfigReader& reader, const std::string& fileName,
                       const std::string& where) {
  // where is the key to blame, which need not be a file key: a default file name is made from the
  // device's name.
  if (!IsPlainFileName(fileName)) {
    reader.Fail(where, "chip file \"" + fileName +
                           "\" must be a plain file name in the machine directory (no '/', "
                           "not . or .., no control characters)");
  }
}

DeviceConfig ParseDevice(const ConfigReader& reader, const json& root, const json& entry,
                         size_t position, const std::optional<MachineTiming>& timing) {
  std::string where = "devices[" + std::to_string(position) + "]";
  reader.CheckKeys(entry, DEVICE_KEYS, where);
  auto field = [&](const char* key) { return where + "." + key; };
  // The limit applies to a value from the file; the fallback is returned as it stands.
  auto number = [&](const char* key, uint64_t fallback, uint64_t max) {
    return entry.contains(key) ? reader.Number(entry[key], field(key), max) : fallback;
  };

  DeviceConfig device;
  device.name = entry.contains("name") ? reader.Text(entry["name"], field("name"))
                                       : "dev" + std::to_string(position);
  // A missing key gives 0, which marks a plain device that is no adapter. The next test refuses a
  // written 0, so that value can only mean the key is absent.
  device.generation = static_cast<int>(number("generation", 0, 2));
  if (entry.contains("generation") && device.generation == 0) {
    reader.Fail(field("generation"), "must be 1 or 2");
  }
  if (device.IsAdapter()) {
    device.vendorId = static_cast<uint16_t>(number("vendor_id", NORVEX_VENDOR_ID, 0xFFFF));
    uint16_t ownId = device.generation == 1 ? TXP4500_DEVICE_ID : NXA4600_DEVICE_ID;
    device.deviceId = static_cast<uint16_t>(number("device_id", ownId, 0xFFFF));
    if (!entry.contains("bar0")) {
      reader.Fail(where, "an adapter needs \"bar0\"");
    }
  } else {
    if (!entry.contains("vendor_id") || !entry.contains("device_id")) {
      reader.Fail(where, "a device without \"generation\" needs \"vendor_id\" and \"device_id\"");
    }
    device.vendorId = static_cast<uint16_t>(number("vendor_id", 0, 0xFFFF));
    device.deviceId = static_cast<uint16_t>(number("device_id", 0, 0xFFFF));
  }
  // The default follows the position in the list, giving buses 1, 2, 3 and so on, so devices that
  // name no location do not collide with each other.
  device.bus = static_cast<uint8_t>(number("bus", position + 1, 0xFF));
  // PCI has five bits for the slot and three for the function, hence 31 and 7.
  device.slot = static_cast<uint8_t>(number("slot", 0, 31));
  device.function = static_cast<uint8_t>(number("function", 0, 7));
  device.bar0 = static_cast<uint16_t>(number("bar0", 0, 0xFFFF));
  device.subsystemId =
      static_cast<uint16_t>(number("subsystem_id", device.generation == 2 ? 2 : 1, 0xFFFF));
  device.subsystemVendorId =
      static_cast<uint16_t>(number("subsystem_vendor_id", NORVEX_VENDOR_ID, 0xFFFF));
  device.savedRegister = static_cast<uint16_t>(number("saved_register", 0, 0xFFFF));
  // The code also chooses the sector layout: JedecFlash gives 0x6D the boot-sector geometry and
  // any other code uniform 16 KB sectors.
  device.flash.deviceCode = static_cast<uint8_t>(number("flash_device_code", 0x20, 0xFF));
  device.nvramFile = entry.contains("nvram_file")
                         ? reader.Text(entry["nvram_file"], field("nvram_file"))
                         : device.name + ".nvram";
  device.flashFile = entry.contains("flash_file")
                         ? reader.Text(entry["flash_file"], field("flash_file"))
                         : device.name + ".flash";
  // With no "nvram_file" the device's name is at fault: "a/b" makes "a/b.nvram", and the message
  // then points at "name", the key the user can correct.
  CheckChipFileName(reader, device.nvramFile,
                    field(entry.contains("nvram_file") ? "nvram_file" : "name"));
  CheckChipFileName(reader, device.flashFile,
                    field(entry.contains("flash_file") ? "flash_file" : "name"));
  if (entry.contains("faults")) {
    ParseFaults(reader, entry["faults"], field("faults"), device);
  }
  ParseDeviceTiming(reader, root, entry, where, timing, device);
  return device;
}

// Holds the rules that span several devices, so it needs the complete list. The second device of a
// clashing pair is the one reported.
void CheckMachine(const ConfigReader& reader, const MachineConfig& machine) {
  std::set<std::pair<uint8_t, uint8_t>> locations;
  std::map<uint16_t, std::string> pages;
  for (size_t i = 0; i < machine.devices.size(); ++i) {
    const DeviceConfig& device = machine.devices[i];
    std::string where = "devices[" + std::to_string(i) + "]";
    if (!locations.insert({device.bus, device.DeviceFunction()}).second) {
      reader.Fail(where, "another device sits at the same bus, slot and function");
    }
    // Only adapters are compared by window; other devices may leave bar0 at its default 0 without
    // clashing.
    if (!device.IsAdapter()) {
      continue;
    }
    // Two adapters clash when the upper byte of bar0 is equal: 0xE010 and 0xE0F0 both give page
    // 0xE0. The map keeps the first owner's name for the message.
    uint16_t page = device.bar0 >> 8;
    auto [it, added] = pages.insert({page, device.name});
    if (!added) {
      reader.Fail(where, "its register window overlaps that of " + it->second);
    }
  }
}

// The library's own parser, except that a number too large for it to hold
// (1e400) is told in the file's terms, where the file has it.
class DocumentParser : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  // The reader and the text are kept by reference and must outlive the parser. The base class lies
  // in the library's detail namespace, which is not part of its public interface, so check this
  // class when the library is updated.
  DocumentParser(json& document, const ConfigReader& reader, const std::string& text)
      : json_sax_dom_parser(document), reader_(reader), text_(text) {}

  // sax_parse is a template over the parser's type and calls this function directly, so it hides
  // the base version without being virtual. The exception's static type tells an oversized number
  // from a syntax error.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& lastToken, const Exception& error) {
    if constexpr (std::is_same_v<Exception, json::out_of_range>) {
      reader_.Fail(LineOf(position), "the number " + lastToken + " is too large");
    }
    // The base class throws the error, as its exceptions are on by default; ParseMachineConfig
    // catches it.
    return json_sax_dom_parser::parse_error(position, lastToken, error);
  }

 private:
  std::string LineOf(std::size_t position) const {
    std::size_t end = std::min(position, text_.size());
    auto lines = std::count(text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(end), '\n');
    return "line " + std::to_string(lines + 1);
  }

  const ConfigReader& reader_;
  const std::string& text_;
};

// The library starts its texts with its own tag ("[json.exception.parse_error.101] ");
// what follows says what is wrong and where.
std::string WithoutLibraryTag(const std::string& text) {
  // Searching backwards from position 0 can match only at the very start, which makes this a test
  // for the prefix.
  if (0 != text.rfind("[json.exception.", 0)) {
    return text;
  }
  size_t end = text.find("] ");
  return std::string::npos == end ? text : text.substr(end + 2);
}

MachineConfig ParseMachine(const ConfigReader& reader, const std::string& text) {
  json root;
  DocumentParser parser(root, reader, text);
  // The returned flag needs no test, since every parse error leaves as an exception.
  json::sax_parse(text, &parser);
  reader.CheckKeys(root, MACHINE_KEYS, "");
  // The missing key is tested first, so Number never looks up a key that is not there.
  if (!root.contains("format") || reader.Number(root["format"], "format", UINT64_MAX) != 1) {
    reader.Fail("format", "must be 1");
  }
  MachineConfig machine;
  if (root.contains("pci_bios")) {
    machine.pciBios = reader.Boolean(root["pci_bios"], "pci_bios");
  }
  // Must come before the devices, each of which is given the parsed timing for its scale and
  // clock.
  machine.timing = ParseMachineTiming(reader, root);
  if (!root.contains("devices") || !root["devices"].is_array()) {
    reader.Fail("devices", "must be a list");
  }
  for (size_t i = 0; i < root["devices"].size(); ++i) {
    machine.devices.push_back(ParseDevice(reader, root, root["devices"][i], i, machine.timing));
  }
  CheckMachine(reader, machine);
  return machine;
}

}  // namespace

MachineConfig ParseMachineConfig(const std::string& text, const std::string& fileName) {
  ConfigReader reader(fileName);
  try {
    // Failures raised by the reader are std::runtime_error, which is no json::exception, so they
    // pass the handler unchanged. The library's own are turned into the same type, and a caller
    // sees one kind of error for a bad file.
    return ParseMachine(reader, text);
  } catch (const json::exception& error) {
    // parse_error comes from the parse itself; whatever else the library throws
    // is as much a fault of the file.
    reader.Fail("", "not valid JSON (" + WithoutLibraryTag(error.what()) + ")");
  }
}

}  // namespace txpsim
