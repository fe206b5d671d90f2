// Every input is opened and checked once, before the first adapter: a planted
// or ambiguous file ends the run while no adapter has been touched, and every
// adapter of the run reads the bytes that were checked.
#include "control/run_inputs.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/approved_digests.h"
#include "common/input_files.h"
#include "common/operations.h"
#include "program_state.h"
#include "run_flags.h"
#include "settings/settings.h"

namespace {

// A /U left on the command line runs the BIOS update under another letter.
bool ReadsValueFile() {
  return OperationOf(OperationCode).readsValueFile || (RunFlags & FLAG_UPDATE_DEFAULTS) != 0;
}

// The flash mode flags, not the letter, decide: a dump or an update left on
// the command line reads no ROM image.
bool ReadsRomImage() {
  if ((RunFlags & (FLAG_SAVE_FLASH | FLAG_UPDATE_DEFAULTS)) != 0) {
    return false;
  }
  return OperationOf(OperationCode).readsRomImage;
}

const char* DefinitionFileOf(bool gen2) { return gen2 ? "nvram46.def" : "nvramfc.def"; }

const char* ValueFileOf(bool gen2) {
  if ((RunFlags & FLAG_USER_VALUE_FILE) != 0) {
    return ValueFileName;
  }
  return gen2 ? "nvram46.dat" : "nvramfc.dat";
}

const char* RomImageOf(bool gen2) { return gen2 ? RomFileNameGen2 : RomFileNameGen1; }

bool HoldGenerationInputs(bool gen2) {
  bool held = true;
  if (NeedsDefinitionFile()) {
    held = HoldInputFile(DefinitionFileOf(gen2)) && held;
  }
  if (ReadsValueFile()) {
    held = HoldInputFile(ValueFileOf(gen2)) && held;
  }
  if (ReadsRomImage()) {
    held = HoldInputFile(RomImageOf(gen2)) && held;
  }
  return held;
}

}  // namespace

// As the value file, it is read under any letter when /U is left on the command line.
bool NeedsDefinitionFile() {
  return OperationOf(OperationCode).readsDefinitionFile || (RunFlags & FLAG_UPDATE_DEFAULTS) != 0;
}

namespace {

// TXP_APPROVED_IMAGES names the list; unset or empty, every file is taken.
bool LoadApprovedList(const txp::Settings& settings) {
  if (settings.approvedImagesPath.empty()) {
    ForgetApprovedDigests();
    return true;
  }
  const char* path = settings.approvedImagesPath.c_str();
  std::string why;
  if (!LoadApprovedDigests(path, &why)) {
    fflush(stdout);
    fprintf(stderr, "TXP_APPROVED_IMAGES: cannot use %s: %s; no adapter was touched\n", path,
            why.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Every refusal is named, not only the first, so one look shows them all.
bool HoldRunInputs(const txp::Settings& settings) {
  if (!LoadApprovedList(settings)) {
    return false;
  }
  bool gen1 = (RunFlags & FLAG_GEN2) == 0;
  bool gen2 = !gen1;
  if ((RunFlags & FLAG_ALL_ADAPTERS) != 0) {
    gen1 = gen2 = false;
    for (uint16_t i = 0; i < AdapterCount; ++i) {
      (GENERATION_2 == AdapterTable[i].generation ? gen2 : gen1) = true;
    }
  }
  bool held = true;
  if (gen1) {
    held = HoldGenerationInputs(false) && held;
  }
  if (gen2) {
    held = HoldGenerationInputs(true) && held;
  }
  return held;
}
