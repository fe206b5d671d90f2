// Loading a machine directory: any machine.json, with chip files of the right
// size and of wrong sizes already there. Every fault must end as the loader's
// one-line "file: what is wrong" message; no chip file may be made outside the
// machine directory. Input: the text of machine.json.
#include <stdexcept>
#include <string>

#include "fuzz_support.h"
#include "platform/sim/sim_machine.h"
#include "program_state.h"

namespace {

namespace fs = std::filesystem;

const fs::path MACHINE_DIR = "machine";

// adapter0 and adapter1 as the default machine names them, with files of the
// right sizes; wrong0 and wrong1 with files one byte too long and too short.
void MakeChipFiles() {
  fs::create_directory(MACHINE_DIR);
  txpfuzz::WriteWholeFile(MACHINE_DIR / "adapter0.nvram", std::string(256, '\xFF'));
  txpfuzz::WriteWholeFile(MACHINE_DIR / "adapter0.flash", std::string(131072, '\xFF'));
  txpfuzz::WriteWholeFile(MACHINE_DIR / "adapter1.nvram", std::string(256, '\0'));
  txpfuzz::WriteWholeFile(MACHINE_DIR / "adapter1.flash", std::string(131072, '\0'));
  txpfuzz::WriteWholeFile(MACHINE_DIR / "wrong0.nvram", std::string(257, '\xFF'));
  txpfuzz::WriteWholeFile(MACHINE_DIR / "wrong0.flash", std::string(131071, '\xFF'));
  txpfuzz::WriteWholeFile(MACHINE_DIR / "wrong1.nvram", "");
  txpfuzz::WriteWholeFile(MACHINE_DIR / "wrong1.flash", std::string(131073, '\xFF'));
}

bool IsOneLine(const std::string& message) {
  for (char c : message) {
    if (static_cast<unsigned char>(c) < 0x20 || 0x7F == c) {
      return false;
    }
  }
  return !message.empty();
}

// The load may make chip files of new names in the machine directory, which
// the next input's ClearWorkingDirectory takes away; anything it made outside
// that directory is a finding.
void CheckNothingMadeOutside() {
  for (const auto& entry : fs::directory_iterator(".")) {
    if (entry.path().filename() != MACHINE_DIR) {
      txpfuzz::Finding("the load made " + entry.path().string() + " outside the machine directory");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetProgramState();
  txpfuzz::ClearWorkingDirectory();
  MakeChipFiles();
  txpfuzz::WriteWholeFile(MACHINE_DIR / "machine.json", txpfuzz::AsText(data, size));
  try {
    auto machine = txpsim::SimMachine::Open(MACHINE_DIR);
    // The bus answers as the file describes it; no port is touched, since a
    // fault of the file may cut the power after a number of port accesses.
    for (uint16_t index = 0; index < 4; ++index) {
      machine->FindDevice(0x4500, 0x1F3A, index);
      machine->FindDevice(0x4600, 0x1F3A, index);
    }
    machine->ReadConfigWord(1, 0, 0x10);
  } catch (const std::runtime_error& fault) {
    std::string message = fault.what();
    if (!IsOneLine(message) || 0 != message.rfind(MACHINE_DIR.string(), 0)) {
      txpfuzz::Finding("not the loader's one-line message: " + message);
    }
    // Every fault of the file is told in the loader's words, without the JSON
    // library's own tag; the message may quote the file, which may hold the tag.
    const std::string libraryTag = "[json.exception.";
    if (std::string::npos != message.find(libraryTag) &&
        std::string::npos == txpfuzz::AsText(data, size).find(libraryTag)) {
      txpfuzz::Finding("the JSON library's own text: " + message);
    }
  }
  CheckNothingMadeOutside();
  return 0;
}
