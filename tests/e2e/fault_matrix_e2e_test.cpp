// Every fault the simulated machine can give, under every operation it can
// touch: one table, each row the exit status, the end of what the run printed
// and what the adapter's chips hold afterwards, as pieces of the chips as they
// were ("original"), as a clean run of the same operation leaves them
// ("target") or erased. No row may hang.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/sim/factory_contents.h"
#include "support/console_texts.h"
#include "support/e2e_runner.h"
#include "support/nvram_helpers.h"
#include "support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using txptest::ReadBytes;

constexpr int RUN_TIMEOUT_MS = 120000;
constexpr uint32_t FLASH_SIZE = 131072;
constexpr int CUT_EXIT_STATUS = 137;  // 128 + SIGKILL

enum class Source { ORIGINAL, TARGET, ERASED };

// From `from` up to the next piece, the chip holds `source`.
struct Piece {
  uint32_t from;
  Source source;
};
using Pieces = std::vector<Piece>;

const Pieces UNCHANGED = {{0, Source::ORIGINAL}};
const Pieces WRITTEN = {{0, Source::TARGET}};

enum Op { OP_L, OP_F, OP_D, OP_W, OP_U, OP_S, OP_V, OP_C, OP_A, OP_T };
const char* const OP_NAMES[] = {"L", "F", "D", "W", "U", "MenuS", "MenuV", "MenuC", "MenuA", "T"};

struct Row {
  std::string fault;  // the faults object of the first adapter
  int generation;
  Op op;
  int status;
  std::string outEnd;  // what standard output ends with
  Pieces nvram;
  Pieces flash;
  std::string err = "";
  std::string nvramHash = "";  // in place of nvram, when set
};

// The command, and what is typed, for an operation on the adapter of the
// generation (generation 1 at 0300, generation 2 at 0400).
struct Command {
  std::vector<std::string> args;
  std::string stdinText;
};

Command CommandFor(Op op, int generation) {
  const std::string address = 1 == generation ? "300" : "400";
  switch (op) {
    case OP_L:
      return {{"/L", address}, ""};
    case OP_F:
      return {{"/F", address}, ""};
    case OP_D:
      return {{"/D", address}, ""};
    case OP_W:
      return {{"/W", address}, ""};
    case OP_U:
      return {{"/U", address}, ""};
    case OP_S:
      return {{}, "s\n"};
    case OP_V:
      return {{}, "v\n"};
    case OP_C:
      return {{}, "c\n"};
    case OP_A:
      return {{}, "a\n"};
    case OP_T:
      return {{"/T"}, "1234567k12345\n1234567k12345\n"};
  }
  return {};
}

// One adapter of the generation carrying the fault; /T works on an NXA4502,
// two generation-1 chips, of which the first carries it.
std::string MachineJson(const Row& row) {
  std::string first = 1 == row.generation
                          ? R"({"name": "adapter0", "generation": 1, "bar0": "0x0301",
                               "flash_device_code": "0x6D", "faults": )"
                          : R"({"name": "adapter0", "generation": 2, "bar0": "0x0401",
                               "faults": )";
  std::string devices = first + row.fault + "}";
  if (OP_T == row.op) {
    devices += R"(, {"name": "adapter1", "generation": 1, "bar0": "0x0501",
                     "flash_device_code": "0x6D"})";
  }
  return R"({"format": 1, "devices": [)" + devices + "]}";
}

Bytes Expected(const Pieces& pieces, const Bytes& original, const Bytes& target) {
  Bytes expected(original.size());
  for (size_t i = 0; i < pieces.size(); ++i) {
    size_t end = i + 1 < pieces.size() ? pieces[i + 1].from : expected.size();
    for (size_t a = pieces[i].from; a < end; ++a) {
      expected[a] = Source::ORIGINAL == pieces[i].source ? original[a]
                    : Source::TARGET == pieces[i].source ? target[a]
                                                         : 0xFF;
    }
  }
  return expected;
}

// The chip's bytes as runs of "target", "original", "erased" or "other", for
// a readable failure.
std::string Describe(const Bytes& actual, const Bytes& original, const Bytes& target) {
  std::string text;
  const char* last = nullptr;
  for (size_t a = 0; a < actual.size(); ++a) {
    const char* kind = actual[a] == target[a]     ? "target"
                       : actual[a] == original[a] ? "original"
                       : 0xFF == actual[a]        ? "erased"
                                                  : "other";
    if (kind != last) {
      char start[24];
      snprintf(start, sizeof start, "%s%zX:", text.empty() ? "" : " ", a);
      text += std::string(start) + kind;
      last = kind;
    }
  }
  return text;
}

// The factory NOVRAM with one field off its value in the value files, so that
// a write that changes nothing shows.
Bytes OlderNvram(int generation) {
  auto factory = txpsim::FactoryNvramImage(generation, 1 == generation ? 45001 : 46001);
  Bytes nvram(factory.begin(), factory.end());
  nvram[0x0D] ^= 0x01;
  txptest::SealNvram(&nvram);
  return nvram;
}

// FNV-1a, for chip contents that no simple description fits.
std::string Hash(const Bytes& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (uint8_t b : bytes) {
    hash = (hash ^ b) * 1099511628211ull;
  }
  char text[24];
  snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// The rows of one operation each, so that the operations' rows run side by side.
class FaultMatrix : public testing::TestWithParam<Op> {
 protected:
  void SetUp() override {
    ASSERT_EQ("", txptest::PrepareSampleRun(txptest::DefaultMachine::MADE_BY_FIRST_RUN));
  }

  // A fresh machine with factory chips and the row's faults (or none).
  // A verification is tried on a flash that holds its image.
  static void MakeMachine(const Row& row, bool withFault) {
    std::filesystem::remove_all("txpsim");
    std::filesystem::remove("flash.tmp");
    std::filesystem::create_directory("txpsim");
    Row clean = row;
    clean.fault = "{}";
    txptest::WriteFile("txpsim/machine.json", MachineJson(withFault ? row : clean));
    for (int adapter = 0; adapter < (OP_T == row.op ? 2 : 1); ++adapter) {
      int generation = 0 == adapter ? row.generation : 1;
      std::string name = "txpsim/adapter" + std::to_string(adapter);
      txptest::WriteBytes(name + ".nvram", OlderNvram(generation));
      txptest::WriteBytes(
          name + ".flash",
          OP_C == row.op ? ReadBytes(1 == generation ? "nx45rom.bin" : "nx46rom.bin")
                         : txpsim::BuildBiosImage(generation, 1 == generation ? "1.00" : "2.00"));
    }
  }

  txptest::TempDir dir_;
};

std::string At(int generation) { return 1 == generation ? "0300" : "0400"; }
std::string LoadError(int g) { return "\r\nError Loading NOVRAM at Address " + At(g) + "!!\r\n"; }
std::string InvalidData(int g) { return "\nNOVRAM Contains Invalid Data\n" + LoadError(g); }
std::string Loaded(int g) { return "\r\nNOVRAM at Address " + At(g) + " Loaded Successfully\n\r"; }
std::string SerialPrompt(int g) {
  return "\nEnter Serial Number for adapter at I/O address " + At(g) + ": ";
}
std::string VerifiedAt(const std::string& address) {
  return "Flash at I/O Address " + address + " Verified Successfully\n";
}
std::string Verified(int g) { return VerifiedAt(At(g)); }
// /T ends with the second chip of the pair.
const std::string PAIR_VERIFIED = VerifiedAt("0500");
std::string EraseError(int g) { return "\nError Erasing Flash at I/O Address " + At(g) + "\n"; }
std::string ProgramError(int g) {
  return "\nError Programming Flash at I/O Address " + At(g) + "\n";
}
const std::string KEPT = "\nThe updated BIOS image is kept in flash.tmp\n";
const std::string NO_BASE = txptest::BANNER + "Error getting adapter base address\n";
const std::string MENU_PROMPT = "\nEnter Option: ";
// The next step after a chip failed or no serial number was entered, and the
// warning about an erased NOVRAM.
std::string Hex(int g) { return 1 == g ? "300" : "400"; }
std::string FlashIncomplete(int g) {
  return "txpflash: the flash at " + At(g) + " is incomplete; run /F " + Hex(g) +
         " again, and reject the board if it fails twice\n";
}
std::string UpdateIncomplete(int g) {
  return "txpflash: the flash at " + At(g) + " is incomplete; program the image kept in flash.tmp "
         "with /O flash.tmp /F " + Hex(g) +
         ", delete it once the flash is verified, and reject the board if it fails twice\n";
}
std::string NvramNotKept(int g) {
  return "txpflash: the NOVRAM at " + At(g) + " did not keep what was written; run /L " + Hex(g) +
         " again, and reject the board if it fails twice\n";
}
std::string NvramNeverReady(int g) {
  return "txpflash: the NOVRAM chip at " + At(g) +
         " never finished a write cycle: the board's EEPROM is at fault, not the value file; "
         "reject the board if /L " +
         Hex(g) + " fails again\n";
}
std::string NoSerial(int g, const std::string& command) {
  return "txpflash: no serial number was entered for the adapter at " + At(g) +
         ", so it was not programmed; run " + command + " " + Hex(g) +
         ", typing the board's serial number\n";
}
std::string NvramInvalid(int g) {
  return "txpflash: the NOVRAM at " + At(g) + " holds no valid image; write it with /P /L " +
         Hex(g) + ", typing the board's serial number\n";
}
const std::string GONE = "txpflash: the adapter at 0300 no longer answers\n";
const std::string CARD_SEATED =
    "txpflash: the adapter at 0300 stopped answering; check that the card is seated, run the "
    "same command again, and reject the board if it happens twice\n";
std::string Erased(int g) {
  return "txpflash: the NOVRAM at " + At(g) +
         " holds no serial number (it is erased): the board has none; give it one with /P or "
         "/T\n";
}
const std::string STOPPED = "txpflash: stopped by SIGINT; nothing further was started\n";
const std::string FLASH_PASS_NOTE =
    "\ntxpflash: stop requested; finishing the flash programming and verification first, since "
    "stopping half-way would leave the adapter unusable\n";
const std::string NVRAM_PASS_NOTE =
    "\ntxpflash: stop requested; finishing the NOVRAM write first, since stopping half-way would "
    "leave the adapter unusable\n";

// With DO stuck high every status poll reads ready at once, so each word's
// WRITE arrives while its ERASE still runs and is ignored.
const char STUCK_HIGH_AFTER_L[] = "3e96d420b852e24c";
const char STUCK_HIGH_AFTER_U_OR_A[] = "3e96d520b852e3ff";
const char STUCK_HIGH_AFTER_T[] = "3e96d920b852eacb";

// The fault at 0x2000 lies in a 4 KB sector of the boot-sector chip of
// generation 1 (0x2000-0x2FFF) and in the first 16 KB sector of generation 2.
const Pieces ERASE_FAIL_GEN1 = {{0, Source::TARGET}, {0x2000, Source::ORIGINAL}};
const Pieces PROGRAM_FAIL_GEN1 = {
    {0, Source::TARGET}, {0x2000, Source::ERASED}, {0x3000, Source::ORIGINAL}};
const Pieces PROGRAM_FAIL_GEN2 = {
    {0, Source::TARGET}, {0x2000, Source::ERASED}, {0x4000, Source::ORIGINAL}};

std::vector<Row> MatrixRows() {
  const std::vector<Op> all = {OP_L, OP_F, OP_D, OP_W, OP_U, OP_S, OP_V, OP_C, OP_A, OP_T};
  std::vector<Row> rows;
  // Discovery: BAR0 unreadable, or read with a failing return code.
  for (const char* fault :
       {R"({"config_read_fail": ["0x10"]})", R"({"config_read_status": {"0x10": "0x87"}})"}) {
    for (Op op : all) {
      rows.push_back({fault, 1, op, 1, NO_BASE, UNCHANGED, UNCHANGED});
    }
  }
  rows.push_back({R"({"config_read_fail": ["0x2E"]})", 1, OP_L, 1,
                  txptest::BANNER + "Norvex TXP4xxx adapter not found.\n", UNCHANGED, UNCHANGED});

  const std::string high = R"({"nvram": "stuck-high"})";
  const std::string low = R"({"nvram": "stuck-low"})";
  const std::string never = R"({"nvram": "never-ready"})";
  const std::string ignore = R"({"nvram": "ignore-writes"})";
  const std::vector<Row> nvramRows = {
      // An all-ones NOVRAM passes the checksum and the signature check.
      {high,
       1,
       OP_L,
       1,
       LoadError(1),
       {},
       UNCHANGED,
       Erased(1) + NvramNotKept(1),
       STUCK_HIGH_AFTER_L},
      {high, 1, OP_D, 0, txptest::BANNER, UNCHANGED, UNCHANGED},
      {high,
       1,
       OP_U,
       1,
       LoadError(1),
       {},
       UNCHANGED,
       Erased(1) + NvramNotKept(1),
       STUCK_HIGH_AFTER_U_OR_A},
      {high, 1, OP_S, 0, "is: \\x0877215\n", UNCHANGED, UNCHANGED},
      {high,
       1,
       OP_A,
       1,
       LoadError(1),
       {},
       UNCHANGED,
       Erased(1) + NvramNotKept(1),
       STUCK_HIGH_AFTER_U_OR_A},
      {high, 1, OP_T, 1, LoadError(1), {}, UNCHANGED, NvramNotKept(1), STUCK_HIGH_AFTER_T},
      // All zeros: no signature, so the kept serial number is asked for.
      {low, 1, OP_L, 2, SerialPrompt(1), UNCHANGED, UNCHANGED, NoSerial(1, "/P /L")},
      {low, 1, OP_D, 1, "\nNOVRAM Contains Invalid Data\n", UNCHANGED, UNCHANGED, NvramInvalid(1)},
      {low, 1, OP_U, 2, SerialPrompt(1), UNCHANGED, UNCHANGED, NoSerial(1, "/U")},
      {low, 1, OP_S, 1, "\nNOVRAM Contains Invalid Data\n", UNCHANGED, UNCHANGED, NvramInvalid(1)},
      {low, 1, OP_A, 2, SerialPrompt(1), UNCHANGED, UNCHANGED, NoSerial(1, "/P /L /F")},
      {low, 1, OP_T, 1, InvalidData(1), WRITTEN, UNCHANGED, NvramNeverReady(1)},
  };
  rows.insert(rows.end(), nvramRows.begin(), nvramRows.end());
  // A NOVRAM that never ends a write, and one that takes none: what it holds
  // still reads, and every operation that writes to it fails.
  // The next step names the chip that never ended its cycle, not the files.
  for (const auto& [fault, failed, next] : {std::tuple{never, InvalidData(1), NvramNeverReady(1)},
                                            std::tuple{ignore, LoadError(1), NvramNotKept(1)}}) {
    rows.push_back({fault, 1, OP_L, 1, failed, UNCHANGED, UNCHANGED, next});
    rows.push_back({fault, 1, OP_D, 0, txptest::BANNER, UNCHANGED, UNCHANGED});
    rows.push_back({fault, 1, OP_U, 1, failed, UNCHANGED, UNCHANGED, next});
    rows.push_back({fault, 1, OP_S, 0, "is: a45001\n", UNCHANGED, UNCHANGED});
    rows.push_back({fault, 1, OP_A, 1, failed, UNCHANGED, UNCHANGED, next});
    rows.push_back({fault, 1, OP_T, 1, failed, UNCHANGED, UNCHANGED, next});
  }
  rows.push_back({never, 2, OP_L, 1, InvalidData(2), UNCHANGED, UNCHANGED, NvramNeverReady(2)});
  rows.push_back({never, 2, OP_U, 1, InvalidData(2), UNCHANGED, UNCHANGED, NvramNeverReady(2)});
  // Slow but in time, and slower than the wait allows.
  const std::vector<Row> slowNvramRows = {
      {R"({"nvram_busy_polls": 50})", 1, OP_L, 0, Loaded(1), WRITTEN, UNCHANGED},
      {R"({"nvram_busy_polls": 50})", 1, OP_U, 0, Verified(1), WRITTEN, WRITTEN},
      {R"({"nvram_busy_polls": 50})", 1, OP_A, 0, Verified(1), WRITTEN, WRITTEN},
      {R"({"nvram_busy_polls": 50})", 1, OP_T, 0, PAIR_VERIFIED, WRITTEN, WRITTEN},
      {R"({"nvram_busy_polls": 100000000})", 1, OP_L, 1, InvalidData(1), UNCHANGED, UNCHANGED,
       NvramNeverReady(1)},
  };
  rows.insert(rows.end(), slowNvramRows.begin(), slowNvramRows.end());

  // Slow flash, still within the poll bound, and a DQ5 read that the next
  // read takes back: every programming operation succeeds.
  for (const char* fault : {R"({"flash_busy_reads": 5})", R"({"flash_erase_busy_reads": 1000})",
                            R"({"flash_dq5_glitch": ["0x2000"]})"}) {
    rows.push_back({fault, 1, OP_F, 0, Verified(1), UNCHANGED, WRITTEN});
    rows.push_back({fault, 1, OP_U, 0, Verified(1), WRITTEN, WRITTEN});
    rows.push_back({fault, 1, OP_A, 0, Verified(1), WRITTEN, WRITTEN});
    rows.push_back({fault, 1, OP_T, 0, PAIR_VERIFIED, WRITTEN, WRITTEN});
  }
  const std::string eraseFail = R"({"flash_erase_fail": ["0x2000"]})";
  const std::string programFail = R"({"flash_program_fail": ["0x2000"]})";
  const std::vector<Row> flashRows = {
      {eraseFail, 1, OP_F, 1, EraseError(1), UNCHANGED, ERASE_FAIL_GEN1, FlashIncomplete(1)},
      {eraseFail, 1, OP_U, 1, EraseError(1) + KEPT, WRITTEN, ERASE_FAIL_GEN1, UpdateIncomplete(1)},
      {eraseFail, 1, OP_A, 1, EraseError(1), WRITTEN, ERASE_FAIL_GEN1, FlashIncomplete(1)},
      {eraseFail, 1, OP_T, 1, EraseError(1), WRITTEN, ERASE_FAIL_GEN1, FlashIncomplete(1)},
      {eraseFail, 2, OP_F, 1, EraseError(2), UNCHANGED, UNCHANGED, FlashIncomplete(2)},
      {eraseFail, 2, OP_U, 1, EraseError(2) + KEPT, WRITTEN, UNCHANGED, UpdateIncomplete(2)},
      {eraseFail, 2, OP_A, 1, EraseError(2), WRITTEN, UNCHANGED, FlashIncomplete(2)},
      {programFail, 1, OP_F, 1, ProgramError(1), UNCHANGED, PROGRAM_FAIL_GEN1, FlashIncomplete(1)},
      {programFail, 1, OP_U, 1, ProgramError(1) + KEPT, WRITTEN, PROGRAM_FAIL_GEN1,
       UpdateIncomplete(1)},
      {programFail, 1, OP_A, 1, ProgramError(1), WRITTEN, PROGRAM_FAIL_GEN1, FlashIncomplete(1)},
      {programFail, 1, OP_T, 1, ProgramError(1), WRITTEN, PROGRAM_FAIL_GEN1, FlashIncomplete(1)},
      {programFail, 2, OP_F, 1, ProgramError(2), UNCHANGED, PROGRAM_FAIL_GEN2, FlashIncomplete(2)},
      {programFail, 2, OP_U, 1, ProgramError(2) + KEPT, WRITTEN, PROGRAM_FAIL_GEN2,
       UpdateIncomplete(2)},
      {programFail, 2, OP_A, 1, ProgramError(2), WRITTEN, PROGRAM_FAIL_GEN2, FlashIncomplete(2)},
  };
  rows.insert(rows.end(), flashRows.begin(), flashRows.end());
  // A chip that never ends an operation, and one whose erase changes nothing:
  // the first erase fails and nothing is changed.
  for (const char* fault : {R"({"flash_never_ready": true})", R"({"flash_write_protect": true})"}) {
    rows.push_back({fault, 1, OP_F, 1, EraseError(1), UNCHANGED, UNCHANGED, FlashIncomplete(1)});
    rows.push_back(
        {fault, 1, OP_U, 1, EraseError(1) + KEPT, WRITTEN, UNCHANGED, UpdateIncomplete(1)});
    rows.push_back({fault, 1, OP_A, 1, EraseError(1), WRITTEN, UNCHANGED, FlashIncomplete(1)});
    rows.push_back({fault, 1, OP_T, 1, EraseError(1), WRITTEN, UNCHANGED, FlashIncomplete(1)});
    rows.push_back({fault, 2, OP_F, 1, EraseError(2), UNCHANGED, UNCHANGED, FlashIncomplete(2)});
  }

  // A card that goes a hundred accesses into each operation: the first read
  // that shows it ends the operation, before either chip has changed.
  for (Op op : all) {
    bool menu = OP_S == op || OP_V == op || OP_C == op || OP_A == op;
    std::string printed = menu ? MENU_PROMPT : txptest::BANNER;
    if (OP_F == op) {
      printed = "will be 1.05\r\n\n";  // the image's version, read from its file
    } else if (OP_T == op) {
      printed = LoadError(1);
    } else if (OP_C == op) {
      printed = MENU_PROMPT + "Verifying flash at I/O Address 0300\n";
    }
    // /T writes at once: its first word is erased, and the card goes while its
    // WRITE command is sent.
    Pieces nvram = OP_T == op ? Pieces{{0, Source::ERASED}, {2, Source::ORIGINAL}} : UNCHANGED;
    rows.push_back(
        {R"({"vanish_after": 100})", 1, op, 1, printed, nvram, UNCHANGED, GONE + CARD_SEATED});
  }
  // One that goes while the first sector is programmed: the next step names
  // the incomplete flash, or for an update the image kept.
  const Pieces firstSectorCut = {
      {0, Source::TARGET}, {0xAA8, Source::ERASED}, {0x2000, Source::ORIGINAL}};
  rows.push_back({R"({"vanish_after": 50000})", 1, OP_F, 1,
                  "\nProgramming flash at I/O Address 0300\n", UNCHANGED, firstSectorCut,
                  GONE + FlashIncomplete(1)});

  // A power cut, or the operator's Ctrl-C, early in each operation (the
  // version display ends within 1000 accesses, so it gets both sooner).
  for (Op op : all) {
    std::string after = OP_V == op ? "100" : "1000";
    bool menu = OP_S == op || OP_V == op || OP_C == op || OP_A == op;
    std::string printed = menu ? MENU_PROMPT : txptest::BANNER;
    Row cut = {R"({"power_cut_after": )" + after + "}", 1, op, 137, printed, UNCHANGED, UNCHANGED};
    Row stop = {
        R"({"interrupt_after": )" + after + "}", 1, op, 1, printed, UNCHANGED, UNCHANGED, STOPPED};
    if (OP_F == op) {
      // By then the first sector is erased and its first bytes programmed.
      cut.flash = {{0, Source::TARGET}, {6, Source::ERASED}, {0x2000, Source::ORIGINAL}};
      stop.outEnd = Verified(1);
      stop.flash = WRITTEN;
      stop.err = FLASH_PASS_NOTE + STOPPED;
    } else if (OP_T == op) {
      cut.outEnd = SerialPrompt(1);
      stop.outEnd = Loaded(1);
      stop.nvram = WRITTEN;
      stop.err = NVRAM_PASS_NOTE + STOPPED;
    } else if (OP_C == op) {
      stop.outEnd = MENU_PROMPT + "Verifying flash at I/O Address 0300\n";
    }
    rows.push_back(cut);
    rows.push_back(stop);
  }
  return rows;
}

std::vector<Row> RowsOf(Op op) {
  std::vector<Row> rows;
  for (const Row& row : MatrixRows()) {
    if (op == row.op) {
      rows.push_back(row);
    }
  }
  return rows;
}

TEST_P(FaultMatrix, EveryFaultUnderEveryOperationItTouches) {
  const std::vector<Row> rows = RowsOf(GetParam());
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(OP_NAMES[row.op]) + " gen " + std::to_string(row.generation) +
                 " faults " + row.fault);
    const Command command = CommandFor(row.op, row.generation);
    MakeMachine(row, false);
    const Bytes originalNvram = ReadBytes("txpsim/adapter0.nvram");
    const Bytes originalFlash = ReadBytes("txpsim/adapter0.flash");
    auto clean =
        txptest::RunProgramWithin(RUN_TIMEOUT_MS, TXPFLASH_BINARY, command.args, command.stdinText);
    ASSERT_EQ(0, clean.exitStatus) << clean.out;
    const Bytes targetNvram = ReadBytes("txpsim/adapter0.nvram");
    const Bytes targetFlash = ReadBytes("txpsim/adapter0.flash");

    MakeMachine(row, true);
    auto run =
        txptest::RunProgramWithin(RUN_TIMEOUT_MS, TXPFLASH_BINARY, command.args, command.stdinText);
    EXPECT_FALSE(run.hung);
    EXPECT_EQ(row.status, run.exitStatus);
    EXPECT_TRUE(run.out.ends_with(row.outEnd))
        << run.out.substr(run.out.size() > 400 ? run.out.size() - 400 : 0);
    // The summary after a run over two adapters (/T) has tests of its own.
    EXPECT_EQ(row.err, txptest::WithoutRunSummary(run.err));
    const Bytes nvram = ReadBytes("txpsim/adapter0.nvram");
    const Bytes flash = ReadBytes("txpsim/adapter0.flash");
    if (row.nvramHash.empty()) {
      EXPECT_TRUE(Expected(row.nvram, originalNvram, targetNvram) == nvram)
          << "NOVRAM " << Describe(nvram, originalNvram, targetNvram);
    } else {
      EXPECT_EQ(row.nvramHash, Hash(nvram))
          << "NOVRAM " << Describe(nvram, originalNvram, targetNvram);
    }
    EXPECT_TRUE(Expected(row.flash, originalFlash, targetFlash) == flash)
        << "flash " << Describe(flash, originalFlash, targetFlash);
    if (run.out.ends_with(KEPT)) {
      EXPECT_EQ(targetFlash, txptest::KeptImageBytes("flash.tmp")) << "the patched image is kept whole";
    } else if (OP_U == row.op && CUT_EXIT_STATUS == row.status) {
      // Cut while copying: a shorter file, which the next update replaces.
      EXPECT_GT(FLASH_SIZE, std::filesystem::file_size("flash.tmp"));
    } else {
      EXPECT_FALSE(std::filesystem::exists("flash.tmp"));
    }
    if (OP_T == row.op && 0 != row.status) {
      EXPECT_EQ(txpsim::BuildBiosImage(1, "1.00"), ReadBytes("txpsim/adapter1.flash"))
          << "the run stops at the adapter that failed";
    }
  }
}

// Everything a run leaves behind that the rows look at.
struct Outcome {
  int status;
  std::string out;
  std::string err;
  Bytes nvram;
  Bytes flash;
  Bytes kept;  // flash.tmp, empty when there is none
};

Outcome RunAndCollect(const Command& command, const std::vector<std::string>& env) {
  auto run = txptest::RunProgramWithin(RUN_TIMEOUT_MS, TXPFLASH_BINARY, command.args,
                                       command.stdinText, env);
  EXPECT_FALSE(run.hung);
  Outcome outcome{run.exitStatus,
                  run.out,
                  run.err,
                  ReadBytes("txpsim/adapter0.nvram"),
                  ReadBytes("txpsim/adapter0.flash"),
                  {}};
  if (std::filesystem::exists("flash.tmp")) {
    outcome.kept = txptest::KeptImageBytes("flash.tmp");
  }
  return outcome;
}

constexpr uint32_t DEFAULTS_BLOCK_FIELD = 0xA001 + 0x20;  // in the factory BIOS of both generations

// With the setting the pass compares each sector before its erase. So that it
// reaches every sector as a full pass does, the chips programmed from a ROM
// image differ from it at the start of every 4 KB. The update programs a copy
// of the chip itself, which differs only where the NOVRAM defaults go: there
// the chip is made to hold a value the update replaces.
void MakeEverySectorDiffer(const Row& row) {
  for (int adapter = 0; adapter < (OP_T == row.op ? 2 : 1); ++adapter) {
    std::string name = "txpsim/adapter" + std::to_string(adapter) + ".flash";
    Bytes flash = ReadBytes(name);
    if (OP_U == row.op) {
      flash[DEFAULTS_BLOCK_FIELD] ^= 0x01;
    }
    for (uint32_t address = 0; address < FLASH_SIZE && OP_U != row.op; address += 0x1000) {
      flash[address] ^= 0x01;
    }
    txptest::WriteBytes(name, flash);
  }
}

bool FailsAtAnAddress(const Row& row) {
  return row.fault.find("flash_erase_fail") != std::string::npos ||
         row.fault.find("flash_program_fail") != std::string::npos;
}

// The operations that program the flash.
class FaultMatrixProgramming : public FaultMatrix {};

// Every row whose operation programs the flash, run again with
// TXP_FLASH_SKIP_UNCHANGED=1: the same status, output and chips as without it.
TEST_P(FaultMatrixProgramming, SkippingUnchangedSectorsGivesTheSameOutcome) {
  const std::vector<Row> rows = RowsOf(GetParam());
  ASSERT_FALSE(rows.empty());
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(OP_NAMES[row.op]) + " gen " + std::to_string(row.generation) +
                 " faults " + row.fault);
    const Command command = CommandFor(row.op, row.generation);
    MakeMachine(row, true);
    MakeEverySectorDiffer(row);
    const Outcome full = RunAndCollect(command, {});
    MakeMachine(row, true);
    MakeEverySectorDiffer(row);
    const Outcome skipping = RunAndCollect(command, {"TXP_FLASH_SKIP_UNCHANGED=1"});

    if (OP_U == row.op && FailsAtAnAddress(row)) {
      // The fault lies in a sector that already holds the update: it is never
      // erased or programmed, and the update succeeds.
      EXPECT_EQ(0, skipping.status) << skipping.out;
      EXPECT_TRUE(skipping.out.ends_with(Verified(row.generation)));
      EXPECT_TRUE(skipping.kept.empty());
      continue;
    }
    EXPECT_EQ(full.status, skipping.status);
    EXPECT_EQ(full.out, skipping.out);
    // The summary after a run over two adapters (/T) counts the sectors skipped.
    EXPECT_EQ(txptest::WithoutRunSummary(full.err), txptest::WithoutRunSummary(skipping.err));
    EXPECT_TRUE(full.nvram == skipping.nvram) << "NOVRAM";
    EXPECT_TRUE(full.kept == skipping.kept) << "flash.tmp";
    EXPECT_TRUE(full.flash == skipping.flash)
        << "flash " << Describe(skipping.flash, full.flash, full.flash);
  }
}

std::string OpName(const testing::TestParamInfo<Op>& param) { return OP_NAMES[param.param]; }

INSTANTIATE_TEST_SUITE_P(Ops, FaultMatrix,
                         testing::Values(OP_L, OP_F, OP_D, OP_W, OP_U, OP_S, OP_V, OP_C, OP_A,
                                         OP_T),
                         OpName);
INSTANTIATE_TEST_SUITE_P(Ops, FaultMatrixProgramming, testing::Values(OP_F, OP_U, OP_A, OP_T),
                         OpName);

}  // namespace
