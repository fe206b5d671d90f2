// Shared test fixtures: a clean temporary world, a simulated machine, console
// input and captured output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace txptest {

// A fresh temporary directory that is the current directory while it lives.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

void WriteFile(const std::filesystem::path& path, std::string_view content);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::string ReadFile(const std::filesystem::path& path);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

// A simulated machine directory "txpsim" in the current directory, described by
// machineJson (the default machine when empty), with the program-wide state
// reset and the platform opened on it; closed again on destruction. TXP_TRACE
// is set to traceFile when one is given.
class SimMachine {
 public:
  explicit SimMachine(std::string_view machineJson = "", std::string_view traceFile = "");
  ~SimMachine();
  SimMachine(const SimMachine&) = delete;
  SimMachine& operator=(const SimMachine&) = delete;
  bool opened() const { return opened_; }
  std::filesystem::path dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  bool opened_ = false;
};

// Makes standard input read text (as if typed or redirected from a file).
void SetConsoleInput(std::string_view text);

// Captures everything printed to standard output while it lives.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  // Stops the capture and returns what was printed.
  std::string Take();

 private:
  bool capturing_ = true;
};

}  // namespace txptest
