// The program-wide variables every subsystem shares. One run of the utility
// goes through them in sequence; ResetProgramState puts them all back to their
// start values so that tests can drive several runs in one process.
#pragma once

#include <cstdint>
#include <cstdio>

#include "adapter_record.h"

constexpr int LINE_BUFFER_SIZE = 100;  // a line read holds at most 99 characters
constexpr int FILE_NAME_SIZE = 80;     // file names hold at most 79 characters
constexpr int NVRAM_IMAGE_SIZE = 256;  // 128 words of 16 bits

// Result word of the current operation.
constexpr uint16_t STATUS_OK = 0;
constexpr uint16_t STATUS_FAILED = 1;
constexpr uint16_t STATUS_NO_SERIAL = 2;  // empty answer at the serial-number prompt

extern uint16_t RunFlags;
extern char OperationCode;
extern uint16_t AdapterAddress;
extern uint16_t IoBase;
extern uint16_t SavedRegValue;
extern uint16_t status;

extern AdapterRecord AdapterTable[MAX_ADAPTERS];
extern uint16_t AdapterCount;

extern char LineBuffer[LINE_BUFFER_SIZE];
extern uint8_t NvramImage[NVRAM_IMAGE_SIZE];

extern FILE* DefinitionFile;
extern FILE* ImageFile;
extern char ValueFileName[FILE_NAME_SIZE];
extern char RomFileNameGen1[FILE_NAME_SIZE];
extern char RomFileNameGen2[FILE_NAME_SIZE];

extern uint32_t SerialNumber;
extern uint32_t PreviousSerialNumber;
extern bool PreviousSerialEntered;  // PreviousSerialNumber holds an entry of this run
extern bool PreviousSerialGeneration1;  // and that entry was for a generation-1 adapter

extern bool FieldIsString;
extern uint16_t DefinitionLineNumber;
extern uint16_t ValueLineNumber;

// Closes any stream still open and restores every variable above to its start value.
void ResetProgramState();
