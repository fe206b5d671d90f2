// Building a NOVRAM image from the definition and value files and writing it.
#pragma once

void ProgramNvramFromFiles();
