// The save file, made from DefinitionFile and NvramImage alone.
#include "nvdef/save_file.h"

#include <cstdio>

#include "common/dos_file.h"
#include "common/messages.h"
#include "nvdef/definition_file.h"
#include "nvdef/image_assembly.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

constexpr int BITS_PER_BYTE = 8;
constexpr char QUOTE = '"';
constexpr char LINE_END[] = "\r\n";

bool IsGen2() { return (RunFlags & FLAG_GEN2) != 0; }

// The field's bytes from the lowest, up to the first zero byte, quoted. The
// bytes go out raw, except that an LF becomes CR LF, as in all DOS text.
void WriteStringValue(FILE* file, uint32_t value, uint32_t mask) {
  fputc(QUOTE, file);
  for (int i = 0; i < FieldWidth(mask) / BITS_PER_BYTE; ++i) {
    uint8_t byte = static_cast<uint8_t>(value >> (BITS_PER_BYTE * i));
    if (0 == byte) {
      break;
    }
    if ('\n' == byte) {
      fputc('\r', file);
    }
    fputc(byte, file);
  }
  fputc(QUOTE, file);
}

// The cut text, one space and the value. A field line without an equals sign
// keeps its line end, so its value comes on a line of its own. The text goes
// out with its known length: a NUL byte in it is written like any other.
void WriteFieldLine(FILE* file, uint32_t value, uint32_t mask) {
  fwrite(LineBuffer, 1, static_cast<size_t>(CutTextLength()), file);
  if (!FieldLineHasEqualsSign()) {
    fputs(LINE_END, file);
  }
  fputc(' ', file);
  if (FieldIsString) {
    WriteStringValue(file, value, mask);
  } else {
    fprintf(file, "%lu", static_cast<unsigned long>(value));
  }
  fputs(LINE_END, file);
}

void WriteFields(FILE* file) {
  RewindDefinitionFile();
  uint16_t offset = 0;
  uint32_t mask = 0;
  while (ReadDefinitionLine(file, &mask)) {
    if (!FieldFitsImage(offset, mask)) {
      return;
    }
    uint32_t value = ImageWindow(offset) & mask;
    offset = static_cast<uint16_t>(offset + FieldWidth(mask));
    WriteFieldLine(file, value, mask);
  }
}

}  // namespace

void SaveNvramToFile() {
  UniqueFile file(ReplaceDosFile(IsGen2() ? "nx46nvrm.sav" : "nx4xnvrm.sav", "wb"));
  if (!file) {
    Say(IsGen2() ? "\nError trying to open NX46NVRM.SAV\n"
                 : "\nError trying to open NX4xNVRM.SAV\n");
    status = STATUS_FAILED;
    return;
  }
  WriteFields(file.get());
  // A save file cut short by a full disk would pass for a whole one: it
  // replaces the old one only once it is written in full.
  FILE* written = file.release();
  if (0 != CommitDosFile(&written)) {
    Say(IsGen2() ? "\nError trying to write NX46NVRM.SAV\n"
                 : "\nError trying to write NX4xNVRM.SAV\n");
    status = STATUS_FAILED;
  }
}
