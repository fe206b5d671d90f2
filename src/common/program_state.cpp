// The program-wide variables and their start values.
#include "program_state.h"

#include <cstring>

#include "common/approved_digests.h"
#include "common/dos_file.h"
#include "common/input_files.h"
#include "common/run_context.h"
#include "run_flags.h"

// Keeps the run's shared state in plain globals, so a value set in one place is seen elsewhere
// without being passed: the progress code takes the quiet flag from RunFlags and its line prefix
// from IoBase. ResetProgramState returns every variable here to its start value. It repeats the
// initializers by hand, so a variable added or changed here needs the same edit there.
uint16_t RunFlags = FLAG_KEEP_SERIAL;
char OperationCode = 0;
uint16_t AdapterAddress = 0;
uint16_t IoBase = 0;
uint16_t SavedRegValue = 0;
uint16_t status = STATUS_OK;

AdapterRecord AdapterTable[MAX_ADAPTERS];
uint16_t AdapterCount = 0;

char LineBuffer[LINE_BUFFER_SIZE];
uint8_t NvramImage[NVRAM_IMAGE_SIZE];

FILE* DefinitionFile = nullptr;
FILE* ImageFile = nullptr;
char ValueFileName[FILE_NAME_SIZE] = "nvramfc.dat";
char RomFileNameGen1[FILE_NAME_SIZE] = "nx45rom.bin";
char RomFileNameGen2[FILE_NAME_SIZE] = "nx46rom.bin";

uint32_t SerialNumber = 0;
uint32_t PreviousSerialNumber = 0;
bool PreviousSerialEntered = false;
bool PreviousSerialGeneration1 = false;

bool FieldIsString = false;
uint16_t DefinitionLineNumber = 0;
uint16_t ValueLineNumber = 0;

void ResetProgramState() {
  CloseDosFile(&DefinitionFile);
  CloseDosFile(&ImageFile);
  ForgetInputFiles();
  ForgetApprovedDigests();
  RunFlags = FLAG_KEEP_SERIAL;
  OperationCode = 0;
  AdapterAddress = 0;
  IoBase = 0;
  SavedRegValue = 0;
  status = STATUS_OK;
  memset(AdapterTable, 0, sizeof AdapterTable);
  AdapterCount = 0;
  memset(LineBuffer, 0, sizeof LineBuffer);
  memset(NvramImage, 0, sizeof NvramImage);
  strcpy(ValueFileName, "nvramfc.dat");
  strcpy(RomFileNameGen1, "nx45rom.bin");
  strcpy(RomFileNameGen2, "nx46rom.bin");
  SerialNumber = 0;
  PreviousSerialNumber = 0;
  PreviousSerialEntered = false;
  PreviousSerialGeneration1 = false;
  FieldIsString = false;
  DefinitionLineNumber = 0;
  ValueLineNumber = 0;
  ResetRunContext();
}
