// Placeholder until the NOVRAM image lands.
#include "novram/nvram_image.h"

void NvramSetChecksum() {}
void NvramReadImage() {}
void NvramWriteImage() {}
