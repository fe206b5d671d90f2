// Writing the adapter's NOVRAM out as a save file.
#pragma once

void SaveNvramToFile();
