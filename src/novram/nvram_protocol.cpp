// The 93C56 protocol in three layers: the lines (a write to REG_NVRAM and the
// pause after it), the framing of a command word, and the READ, word write
// (EWEN, ERASE, WRITE, EWDS) and ready wait built on them.
#include "novram/nvram_protocol.h"

#include "adapter/platform.h"
#include "adapter/registers.h"
#include "common/run_context.h"
#include "program_state.h"

namespace {

constexpr uint16_t NVRAM_IDLE = 0x0000;

void WriteLines(uint16_t lines) {
  AdapterPortWrite(AdapterAddress, lines);
  NvramDelay();
}

bool ChipDoHigh() {
  return (CheckAdapterAnswered(AdapterPortRead(AdapterAddress)) & NVRAM_DATA_IN) != 0;
}

uint32_t CommandWord(uint32_t opcodeAndAddress) { return opcodeAndAddress << NVRAM_COMMAND_SHIFT; }

}  // namespace

void NvramDelay() { PlatformDelay(NVRAM_DELAY_MICROSECONDS); }

void NvramDeselect() { WriteLines(NVRAM_IDLE); }

void NvramClockBit(int bit) {
  uint16_t data = bit != 0 ? NVRAM_DATA_OUT : 0;
  WriteLines(data | NVRAM_SELECT);
  WriteLines(data | NVRAM_SELECT | NVRAM_CLOCK);
  WriteLines(data | NVRAM_SELECT);
}

void NvramShiftOut(uint8_t count, uint32_t command) {
  for (uint8_t sent = 0; sent < count; ++sent) {
    NvramClockBit((command >> NVRAM_COMMAND_FIRST_BIT) & 1);
    command <<= 1;
  }
}

// Each bit is sampled with SK high, after the rising edge that put it on DO, so
// the dummy 0 shown after the last address bit is never taken for data.
uint16_t NvramReadWord(uint8_t address) {
  NvramShiftOut(NVRAM_COMMAND_BITS, CommandWord(NVRAM_READ | address));
  uint16_t word = 0;
  for (int bit = 0; bit < NVRAM_WORD_BITS; ++bit) {
    WriteLines(NVRAM_SELECT | NVRAM_CLOCK);
    word = static_cast<uint16_t>((word << 1) | (ChipDoHigh() ? 1 : 0));
    WriteLines(NVRAM_SELECT);
  }
  NvramDeselect();
  return word;
}

// Every word is erased before it is written and writes are disabled again
// after it, so a stray command between words cannot change the NOVRAM.
bool NvramWriteWord(uint8_t address, uint16_t value) {
  NvramShiftOut(NVRAM_COMMAND_BITS, CommandWord(NVRAM_EWEN));
  NvramDeselect();
  NvramShiftOut(NVRAM_COMMAND_BITS, CommandWord(NVRAM_ERASE | address));
  bool erased = NvramWaitReady();
  NvramShiftOut(NVRAM_WRITE_COMMAND_BITS, CommandWord(NVRAM_WRITE | address) | value);
  bool written = NvramWaitReady();
  NvramShiftOut(NVRAM_COMMAND_BITS, CommandWord(NVRAM_EWDS));
  NvramDeselect();
  return erased && written;
}

// The falling CS starts the cycle; with CS raised again DO shows busy or ready.
bool NvramWaitReady() {
  NvramDeselect();
  AdapterPortWrite(AdapterAddress, NVRAM_SELECT);
  bool ready = false;
  for (uint32_t poll = 0; poll < NVRAM_READY_POLLS && !ready; ++poll) {
    NvramDelay();
    ready = ChipDoHigh();
  }
  NvramDeselect();
  // A card that has gone reads DO high, as a ready chip does.
  return ready && !CurrentRun->adapter.gone;
}
