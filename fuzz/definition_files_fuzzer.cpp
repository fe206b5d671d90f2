// The definition and value file readers and image assembly on any pair of
// files, and the save file written from the result with the same definitions.
// Input: the definition file, a line "%%%%", the value file.
#include <cstring>

#include "fuzz_support.h"
#include "nvdef/definition_file.h"
#include "nvdef/image_assembly.h"
#include "nvdef/save_file.h"
#include "program_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetProgramState();
  auto [definitions, values] = txpfuzz::SplitAtSeparator(txpfuzz::AsText(data, size));
  txpfuzz::WriteWholeFile("nvramfc.dat", values);
  DefinitionFile = txpfuzz::OpenMemoryStream(definitions);
  bool built = BuildImageFromFiles();
  if (built != (STATUS_OK == status)) {
    txpfuzz::Finding("BuildImageFromFiles and status disagree");
  }
  if (strnlen(LineBuffer, LINE_BUFFER_SIZE) >= LINE_BUFFER_SIZE) {
    txpfuzz::Finding("LineBuffer left without its terminator");
  }
  status = STATUS_OK;
  SaveNvramToFile();
  ResetProgramState();
  return 0;
}
