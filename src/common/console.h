// Line input from the operator's console.
#pragma once

// Reads one line of standard input into LineBuffer without its line end (and
// without a CR before it). A longer line keeps its first 99 characters; the rest
// is read and dropped. Returns false at the end of input, leaving LineBuffer empty.
bool ReadConsoleLine();
