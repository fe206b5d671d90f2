// Placeholder until the save file lands.
#include "nvdef/save_file.h"

void SaveNvramToFile() {}
