// Line readers of the field-definition file and the value file.
//
// Both files are read a whole line at a time through ReadDosChar, so a line
// may end in CR LF or LF alone and a Ctrl-Z ends the file. A line is counted
// once, whatever its length. Blank and comment lines may be of any length.
// A field line or value line may hold at most 99 characters before its line
// end; a longer one is refused, since reading it in pieces would turn its tail
// into a line of its own and pair every later value with the wrong field. It
// is refused as soon as it is known to be too long, and a blank or comment
// line past 65536 characters likewise, so that no read goes on without bound;
// a stop request ends a read with status 1.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads the next field line of DefinitionFile. Blank and comment lines on the
// way are written to echo (when not null) whole, each ending in CR LF. Returns
// true with the field's mask, FieldIsString set for a string field and the
// field line's cut text in LineBuffer; false at the end of the file (status
// unchanged) or at a refused line (message printed, status 1).
//
// The cut text is the line from its first character through the equals sign
// that follows the mask, or the whole line, without its line end, when there
// is none there. The space after the cut (and, for a line with no equals sign,
// the line end before it) belong to the save file and are added as it is
// written: so a field line of 99 characters still fits LineBuffer once cut.
bool ReadDefinitionLine(FILE* echo, uint32_t* mask);

// Reads the next value line of valueFile for the field ReadDefinitionLine has
// just returned, as FieldIsString tells. Blank and comment lines are skipped.
// Returns true with the value; false at the end of the file (status unchanged)
// or at a refused line (message printed, status 1). Overwrites LineBuffer.
bool ReadValueLine(FILE* valueFile, uint32_t* value);

// True when the cut text in LineBuffer ends at its equals sign.
bool FieldLineHasEqualsSign();

// The number of characters of the cut text in LineBuffer, NUL bytes included.
int CutTextLength();

// Starts DefinitionFile again from its first line, as line 0.
void RewindDefinitionFile();

// Refuses a line of the definition or value file: message and status 1.
void RefuseSourceLine(uint16_t lineNumber);
