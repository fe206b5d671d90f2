// What every fuzz target shares: a private working directory, standard output
// kept out of the fuzzer's log, and the ways an input is cut into the files a
// target needs. Each target starts every input with ResetProgramState.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace txpfuzz {

// Makes a fresh directory the current one for the life of the process (it is
// removed at exit) and sends standard output to /dev/null. Called once, from
// LLVMFuzzerInitialize, which this library defines for every target.
void SetUpProcess();

std::string_view AsText(const uint8_t* data, size_t size);

// The part before the first separator line and the part after it; the whole
// input and an empty second part when there is no separator.
constexpr std::string_view SEPARATOR = "\n%%%%\n";
std::pair<std::string_view, std::string_view> SplitAtSeparator(std::string_view text);

void WriteWholeFile(const std::filesystem::path& path, std::string_view content);

// A read-only stream over text, which must outlive it.
FILE* OpenMemoryStream(std::string_view text);

// Removes every entry of the current directory.
void ClearWorkingDirectory();

// Ends the process as a finding, with what went wrong on standard error.
[[noreturn]] void Finding(const std::string& what);

}  // namespace txpfuzz
