// Writing the adapter's NOVRAM out as a save file: the definition file line by
// line, each field line completed by the field's value from NvramImage, every
// line ending in CR LF. Read back as a value file (/N) it gives the image again.
#pragma once

// Writes NX4xNVRM.SAV (generation 1) or NX46NVRM.SAV (generation 2) in the
// current directory, replacing a file of that name in any case. Sets status to
// 1 when the file cannot be made or written, or a definition line is refused.
void SaveNvramToFile();
