// Shared test fixtures: a clean temporary world, a simulated machine, console
// input and captured output.
#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "support/platform_recorder.h"

namespace txptest {

// Where the tests' scratch files go: TMPDIR when it is set; else a RAM file
// system with room to spare, since the program syncs the files it keeps (chip
// copies, kept images, logs) and on a disk that other builds share those
// syncs were most of a test's time; else the system's temporary directory.
const std::filesystem::path& ScratchRoot();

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

// The SHA-256 of bytes, as the run log and sha256sum write it: 64 lower-case
// hexadecimal digits.
std::string Sha256Hex(const std::string& bytes);
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);
// The flash image a kept image file holds: its first 131,072 bytes, which
// the line recording the adapter it was read from follows.
std::vector<uint8_t> KeptImageBytes(const std::filesystem::path& path);
// The process, other than this one, that holds a flock on path, as
// /proc/locks lists it; 0 while none does.
int FlockHolder(const std::filesystem::path& path);

// The locks of the simulated adapters at addresses ("0300": txpsim/a300.nvram),
// held as another run on the same machine holds them: a run finds its
// adapters, starts their processes, and each waits at the first access to its
// adapter until the test lets that one go.
class AdapterLocks {
 public:
  explicit AdapterLocks(const std::vector<std::string>& addresses);
  ~AdapterLocks() { ReleaseAll(); }
  AdapterLocks(const AdapterLocks&) = delete;
  AdapterLocks& operator=(const AdapterLocks&) = delete;
  void Release(const std::string& address);
  void ReleaseAll();

 private:
  std::map<std::string, int> fds_;
};

// text with every mark in it replaced by value, as expected messages name the
// parts that are known only when the test runs.
std::string ReplaceAll(std::string text, std::string_view mark, std::string_view value);
// Standard error without the table that a run over several adapters ends
// with, for tests about what comes before it.
std::string WithoutRunSummary(std::string err);
// How often part occurs in text, overlapping occurrences included.
size_t CountOf(std::string_view text, std::string_view part);

// Every line of a run log, each parsed as JSON; a line that does not parse
// throws.
std::vector<nlohmann::json> LogLines(const std::filesystem::path& path);

// Sets key of devices[device] in the machine file machineFile ("faults", or
// "flash_device_code"); the rest of its content stays, written out again.
void SetDeviceKey(const std::filesystem::path& machineFile, int device, const std::string& key,
                  const nlohmann::json& value);

// A simulated machine directory "txpsim" in the current directory, described by
// machineJson (the default machine when empty), with the program-wide state
// reset and the platform opened on it through a recorder (or, for benchmarks,
// on the machine itself as the program has it); closed again on destruction.
// The environment is left alone: no TXP_PLATFORM, no trace file.
class TestMachine {
 public:
  enum class Record { CALLS, NOTHING };
  explicit TestMachine(std::string_view machineJson = "", Record record = Record::CALLS);
  ~TestMachine();
  TestMachine(const TestMachine&) = delete;
  TestMachine& operator=(const TestMachine&) = delete;
  bool opened() const { return backend_ != nullptr; }
  // Why the machine did not open, as the program would print it.
  const std::string& openError() const { return openError_; }
  std::filesystem::path dir() const { return dir_; }
  // Every platform call since the machine opened (or since Clear); only with
  // Record::CALLS.
  PlatformRecorder& recorder() const { return *recorder_; }
  // Closes the platform and releases the machine directory; what was recorded stays.
  void Close();

 private:
  std::filesystem::path dir_;
  std::string openError_;
  std::unique_ptr<txp::Backend> backend_;
  PlatformRecorder* recorder_ = nullptr;  // backend_, when it records
  bool closed_ = false;
};

// Makes standard input read text (as if typed or redirected from a file).
void SetConsoleInput(std::string_view text);

// Hands the platform boundary the environment's settings, as the test has set
// them, as a run hands it its own at its start.
void ConfigurePlatformFromEnvironment();

// The process's file-size limit, which stands for a full disk, set to bytes
// while it lives, with SIGXFSZ ignored so that a write past it fails instead
// of ending the test; both as they were afterwards. Programs started meanwhile
// inherit it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
};

// Captures everything printed to standard output while it lives.
class OutputCapture {
 public:
  OutputCapture();
  ~OutputCapture();
  // Stops the capture and returns what was printed.
  std::string Take();

 private:
  bool capturing_ = true;
  FILE* file_ = nullptr;
  int savedFd_ = -1;
};

}  // namespace txptest
