// Line readers of the field-definition file and the value file.
#pragma once

#include <cstdint>
#include <cstdio>

bool ReadDefinitionLine(FILE* echo, uint32_t* mask);
bool ReadValueLine(FILE* valueFile, uint32_t* value);
