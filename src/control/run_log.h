// The run log of a programming station: with TXP_LOG naming a file, every
// operation on an adapter appends one JSON object on one line saying which
// adapter it was, what it read and used, what it printed and how it ended.
// Each line is one write to a file opened for appending, flushed to the disk
// before the next adapter is started, so that programs on several stations can
// share one file and a power cut loses at most the line being written.
#pragma once

// Opens the log when TXP_LOG is set. False, with one line on standard error,
// when it cannot be opened: the run then ends before any adapter is touched.
bool RunLogOpen();
void RunLogClose();

// Around the operation on the current adapter (AdapterAddress, FLAG_GEN2).
void RunLogBeginOperation();
// Appends the operation's line. False, with one line on standard error, when it
// could not be written whole: no further adapter may then be started.
bool RunLogEndOperation();
