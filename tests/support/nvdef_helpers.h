// Fixtures for the definition-file tests: the small layout every field kind
// shows in, and the definition file opened as the run loop opens it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace txptest {

// A five-field layout, values for it and the save file an image built from
// them gives (the image begins 02 0D 41 42 00 00 E8 03), as a DOS disk holds them.
inline constexpr std::string_view SAMPLE_DEFINITION =
    "; sample layout\r\n"
    "Version - 255 = layout version\r\n"
    "Options - 7 =\r\n"
    "Speed - 31 =\r\n"
    "Tag \"4\" =\r\n"
    "Limit - 65535 =\r\n";
inline constexpr std::string_view SAMPLE_VALUES =
    "; sample values\r\n"
    "Version = 2\r\n"
    "Options = 5\r\n"
    "Speed = 1\r\n"
    "Tag = \"AB\"\r\n"
    "Limit = 1000\r\n";
inline constexpr std::string_view SAMPLE_SAVE =
    "; sample layout\r\n"
    "Version - 255 = 2\r\n"
    "Options - 7 = 5\r\n"
    "Speed - 31 = 1\r\n"
    "Tag \"4\" = \"AB\"\r\n"
    "Limit - 65535 = 1000\r\n";

// Writes text as the file name in the current directory and opens it as
// DefinitionFile, from line 0.
void OpenDefinition(std::string_view text, const std::filesystem::path& name = "nvramfc.def");

// The repository's sample definition and value files.
std::filesystem::path ExamplesDir();

// Copies the sample files into the current directory.
void CopyExamples();

// Runs the NOVRAM assembly for the adapter at ioBase as the run loop and the
// dispatcher start it, keeping serialNumber: the generation's definition file
// opened, IoBase and the NOVRAM port set, the lines at rest. Returns the output.
std::string ProgramAdapterNvram(uint16_t ioBase, bool gen2, uint32_t serialNumber,
                                uint16_t moreFlags = 0);

}  // namespace txptest
