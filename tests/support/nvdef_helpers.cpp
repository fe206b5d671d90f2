/*
 * Sets up the program's global state for a NOVRAM assembly, runs it and hands back what it
 * printed. OpenDefinition and ProgramAdapterNvram share one step that replaces the open
 * DefinitionFile and restarts its line count. File names are relative, so the current directory
 * decides which files are written and read.
 */
#include "support/nvdef_helpers.h"

#include <cstdio>

#include "novram/nvram_protocol.h"
#include "nvdef/image_assembly.h"
#include "program_state.h"
#include "run_flags.h"
#include "support/test_support.h"

namespace txptest {
namespace {

void OpenDefinitionFile(const std::filesystem::path& name) {
  // The handle is global and stays open between calls, so the previous one is closed before it is
  // overwritten.
  if (DefinitionFile != nullptr) {
    fclose(DefinitionFile);
  }
  DefinitionFile = fopen(name.c_str(), "r");
  DefinitionLineNumber = 0;
}

}  // namespace

void OpenDefinition(std::string_view text, const std::filesystem::path& name) {
  WriteFile(name, text);
  OpenDefinitionFile(name);
}

std::filesystem::path ExamplesDir() {
  return std::filesystem::path(__FILE__).parent_path() / "../../examples";
}

void CopyExamples() {
  for (const auto& entry : std::filesystem::directory_iterator(ExamplesDir())) {
    std::filesystem::copy_file(entry.path(), entry.path().filename(),
                               std::filesystem::copy_options::overwrite_existing);
  }
}

std::string ProgramAdapterNvram(uint16_t ioBase, bool gen2, uint32_t serialNumber,
                                uint16_t moreFlags) {
  // Assigned, not ORed into the old value, so no flag of an earlier run carries over.
  RunFlags = static_cast<uint16_t>(FLAG_KEEP_SERIAL | (gen2 ? FLAG_GEN2 : 0) | moreFlags);
  OpenDefinitionFile(gen2 ? "nvram46.def" : "nvramfc.def");
  SerialNumber = serialNumber;
  IoBase = ioBase;
  AdapterAddress = static_cast<uint16_t>(ioBase + 0x0E);
  NvramDeselect();
  OutputCapture capture;
  ProgramNvramFromFiles();
  return capture.Take();
}

}  // namespace txptest
