/*
 * Gives the fuzz targets a scratch directory and turns input bytes into text, files and streams.
 * LLVMFuzzerInitialize runs SetUpProcess before the first input, so the relative paths that
 * targets write land in that directory. A failed set-up step or file write ends in Finding, just
 * as a target's broken check does.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace txpfuzz {
namespace {

std::filesystem::path& WorkingDirectory() {
  static std::filesystem::path directory;
  return directory;
}

void RemoveWorkingDirectory() {
  std::error_code ignored;
  if (!WorkingDirectory().empty()) {
    std::filesystem::current_path(WorkingDirectory().parent_path(), ignored);
    std::filesystem::remove_all(WorkingDirectory(), ignored);
  }
}

}  // namespace

void SetUpProcess() {
  std::string pattern = (std::filesystem::temp_directory_path() / "txpfuzz-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the real name.
  if (nullptr == mkdtemp(pattern.data())) {
    Finding("cannot make a working directory");
  }
  WorkingDirectory() = pattern;
  std::filesystem::current_path(WorkingDirectory());
  // Registered after WorkingDirectory's static was constructed, so the handler runs before that
  // path is destroyed.
  std::atexit(RemoveWorkingDirectory);
  if (nullptr == freopen("/dev/null", "w", stdout)) {
    Finding("cannot send standard output to /dev/null");
  }
}

std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

std::pair<std::string_view, std::string_view> SplitAtSeparator(std::string_view text) {
  size_t at = text.find(SEPARATOR);
  if (std::string_view::npos == at) {
    return {text, {}};
  }
  // Only the first separator cuts: later ones stay in the second part. Both views point into the
  // caller's text.
  return {text.substr(0, at), text.substr(at + SEPARATOR.size())};
}

void WriteWholeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) {
    Finding("cannot write " + path.string());
  }
}

FILE* OpenMemoryStream(std::string_view text) {
  // fmemopen refuses a buffer of size 0; an empty stream is a file of no bytes.
  if (text.empty()) {
    return fopen("/dev/null", "r");
  }
  return fmemopen(const_cast<char*>(text.data()), text.size(), "r");
}

void ClearWorkingDirectory() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(".", ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

void Finding(const std::string& what) {
  fprintf(stderr, "txpfuzz: %s\n", what.c_str());
  fflush(stderr);
  // abort skips the atexit handlers, so the working directory stays behind after a finding.
  abort();
}

}  // namespace txpfuzz

// Every target sets its process up the same way, so libFuzzer's hook is here
// once rather than in each target.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  txpfuzz::SetUpProcess();
  return 0;
}
