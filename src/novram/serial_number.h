// The adapter's serial number: entry, keep-serial step, dual-chip mark, display.
#pragma once

// Results of PromptSerialNumber.
constexpr int SERIAL_ACCEPTED = 0;
constexpr int SERIAL_REFUSED = 1;
constexpr int SERIAL_EMPTY = 2;

int PromptSerialNumber();
// operation: 'l', 'a', or 'u' for the BIOS update.
void KeepSerialFromNvram(char operation);
void ShowSerialNumber();
