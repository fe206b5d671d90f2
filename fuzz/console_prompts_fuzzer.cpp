// The console prompts on any typed input: the adapter address, the menu letter
// and the serial number, each asked again until the input runs out. Input: one
// byte choosing the prompt (its value modulo 3), then what is typed.
#include <cstring>
#include <string>

#include "common/console.h"
#include "control/main_flow.h"
#include "fuzz_support.h"
#include "novram/serial_number.h"
#include "program_state.h"

namespace {

constexpr int ADDRESS_PROMPT = 0;
constexpr int MENU_PROMPT = 1;
constexpr uint32_t SERIAL_NUMBER_LIMIT = 26 * SERIAL_LETTER_STEP;

void CheckLineBuffer() {
  if (strnlen(LineBuffer, LINE_BUFFER_SIZE) >= LINE_BUFFER_SIZE) {
    txpfuzz::Finding("LineBuffer left without its terminator");
  }
}

void AskAddress() {
  while (CONSOLE_INPUT_ENDED != ReadConsoleLine()) {
    CheckLineBuffer();
    ReadAddressAnswer();
  }
}

void AskMenu() {
  while (CONSOLE_INPUT_ENDED != ReadConsoleLine()) {
    CheckLineBuffer();
    if (ReadMenuAnswer() && (OperationCode >= 'A' && OperationCode <= 'Z')) {
      txpfuzz::Finding("the menu letter was not folded to lower case");
    }
  }
}

void AskSerialNumber() {
  for (;;) {
    int result = PromptSerialNumber();
    CheckLineBuffer();
    if (SERIAL_EMPTY == result && feof(stdin)) {
      return;
    }
    if (SERIAL_ACCEPTED == result && SerialNumber >= SERIAL_NUMBER_LIMIT) {
      txpfuzz::Finding("serial number " + std::to_string(SerialNumber) + " accepted");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetProgramState();
  if (0 == size) {
    return 0;
  }
  txpfuzz::WriteWholeFile("typed", txpfuzz::AsText(data + 1, size - 1));
  if (nullptr == freopen("typed", "r", stdin)) {
    txpfuzz::Finding("cannot read standard input from a file");
  }
  switch (data[0] % 3) {
    case ADDRESS_PROMPT:
      AskAddress();
      break;
    case MENU_PROMPT:
      AskMenu();
      break;
    default:
      AskSerialNumber();
      break;
  }
  return 0;
}
