// Placeholder until the serial number lands.
#include "novram/serial_number.h"

int PromptSerialNumber() { return SERIAL_EMPTY; }
void KeepSerialFromNvram(char) {}
void ShowSerialNumber() {}
