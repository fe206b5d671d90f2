// Placeholder until DOS file handling lands.
#include "dos_file.h"

#include <cstdio>

FILE* OpenDosFile(const char* name, const char* mode) { return fopen(name, mode); }

int RemoveDosFile(const char* name) { return remove(name); }

int ReadDosChar(FILE* file) { return fgetc(file); }
