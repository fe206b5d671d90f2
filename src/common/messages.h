// The one place that prints the messages a quiet run suppresses.
#pragma once

#include <cstdint>

// printf to standard output unless FLAG_QUIET is set in RunFlags.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...);

// A warning or a next step for the operator: "txpflash: " and the text on
// standard error, unless FLAG_QUIET is set; the run log keeps it either way.
// Standard output is flushed first, so that the line follows what it is about;
// line ends that lead the text are written before the name.
__attribute__((format(printf, 1, 2))) void Warn(const char* format, ...);

// Bytes read from a chip as text that is safe on a terminal: printable ASCII
// as it is, any other byte as \xHH. text holds at most size - 1 characters.
void EscapeChipBytes(const uint8_t* bytes, int length, char* text, int size);
