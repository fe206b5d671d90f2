// Line input from the operator's console.
#pragma once

// Results of ReadConsoleLine.
constexpr int CONSOLE_LINE_READ = 0;      // LineBuffer holds the line
constexpr int CONSOLE_INPUT_ENDED = 1;    // end of input, or a stop was requested
constexpr int CONSOLE_LINE_TOO_LONG = 2;  // no answer: the line went past CONSOLE_LINE_LIMIT

// A terminal's line discipline holds at most 4096 characters a line; a longer
// one is no answer typed by the operator, but input that is not meant for the
// prompt (a device or a binary file), and it is not read to its end.
constexpr long CONSOLE_LINE_LIMIT = 4096;

// Reads one line of standard input into LineBuffer without its line end (and
// without a CR before it). A longer line keeps its first 99 characters; the rest
// is read and dropped up to CONSOLE_LINE_LIMIT. A stop request ends the read at
// once, whatever was read of the line. LineBuffer is empty unless a line was read.
int ReadConsoleLine();
