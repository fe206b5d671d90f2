// Placeholder until image assembly lands.
#include "nvdef/image_assembly.h"

void ProgramNvramFromFiles() {}
