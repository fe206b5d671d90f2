// Placeholder until the line readers land.
#include "nvdef/definition_file.h"

bool ReadDefinitionLine(FILE*, uint32_t*) { return false; }
bool ReadValueLine(FILE*, uint32_t*) { return false; }
