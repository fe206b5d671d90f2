/*
 * Gives tests a scratch working directory, file and text helpers, and a simulated machine
 * installed behind the program's platform boundary. The fixture classes take hold of something
 * process-wide when constructed (current directory, file locks, size limit, standard output,
 * platform backend) and give it back when destroyed, so nested ones should end in reverse order.
 * TestMachine and AdapterLocks resolve txpsim against the current directory, so a TempDir has to
 * exist before them for their files to land in scratch space.
 */
#include "support/test_support.h"

#include <nettle/sha2.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "adapter/platform.h"
#include "adapter/platform_seam.h"
#include "platform/adapter_flock.h"
#include "platform/sim/sim_machine.h"
#include "program_state.h"
#include "settings/settings.h"

namespace txptest {
namespace {

constexpr const char* RAM_FILE_SYSTEM = "/dev/shm";
// Several tests at once each keep a trace of a whole pass (about 40 MB).
constexpr uint64_t RAM_ROOM_BYTES = 4ull << 30;

// Multiplies the blocks an unprivileged process may still use by the fragment size: with 4096-byte
// fragments, 1,048,576 of them are just enough. A directory that is missing or not writable counts
// as having no room.
bool HasRoom(const char* directory) {
  struct statvfs fs {};
  return 0 == statvfs(directory, &fs) && 0 == access(directory, W_OK | X_OK) &&
         static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize >= RAM_ROOM_BYTES;
}

}  // namespace

const std::filesystem::path& ScratchRoot() {
  // Chosen once per process, at the first call; a test that changes TMPDIR later does not move the
  // root.
  static const std::filesystem::path root = [] {
    const char* chosen = getenv("TMPDIR");
    if (chosen != nullptr && *chosen != '\0') {
      return std::filesystem::path(chosen);
    }
    return HasRoom(RAM_FILE_SYSTEM) ? std::filesystem::path(RAM_FILE_SYSTEM)
                                    : std::filesystem::temp_directory_path();
  }();
  return root;
}

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so it needs a writable string of its own.
  std::string pattern = (ScratchRoot() / "txptest-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) {
    throw std::runtime_error("cannot create a temporary directory");
  }
  path_ = made;
  previous_ = std::filesystem::current_path();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Leaves the directory before deleting it. The error_code overloads keep a failed clean-up from
  // throwing out of the destructor.
  std::filesystem::current_path(previous_, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void WriteFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::string text = ReadFile(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A file shorter than a whole image comes back at its own length, not padded.
std::vector<uint8_t> KeptImageBytes(const std::filesystem::path& path) {
  constexpr size_t FLASH_BYTES = 131072;
  std::vector<uint8_t> bytes = ReadBytes(path);
  if (bytes.size() > FLASH_BYTES) {
    bytes.resize(FLASH_BYTES);
  }
  return bytes;
}

int FlockHolder(const std::filesystem::path& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  int holder = txpplatform::LockHolderProcess(fd);
  close(fd);
  return holder > 0 && holder != getpid() ? holder : 0;
}

AdapterLocks::AdapterLocks(const std::vector<std::string>& addresses) {
  for (const std::string& address : addresses) {
    // Close-on-exec matters: a flock belongs to the open file description, so a program started
    // with a copy of this descriptor would keep the lock after Release closes it here.
    int fd = open(("txpsim/a" + address.substr(1) + ".nvram").c_str(), O_RDONLY | O_CLOEXEC);
    flock(fd, LOCK_EX);
    fds_[address] = fd;
  }
}

void AdapterLocks::Release(const std::string& address) {
  auto held = fds_.find(address);
  if (held != fds_.end()) {
    close(held->second);
    fds_.erase(held);
  }
}

void AdapterLocks::ReleaseAll() {
  while (!fds_.empty()) {
    // The argument refers to the key inside the map entry that Release erases, so Release must not
    // use address after its erase.
    Release(fds_.begin()->first);
  }
}

std::string ReplaceAll(std::string text, std::string_view mark, std::string_view value) {
  // The search resumes behind the inserted value, so a value that contains the mark is not
  // replaced again: "a" to "aa" in "aba" gives "aabaa" and stops.
  for (size_t at = text.find(mark); std::string::npos != at;
       at = text.find(mark, at + value.size())) {
    text.replace(at, mark.size(), value);
  }
  return text;
}

// Cuts from the blank line before the title through the indented lines after it; the first line
// not starting with two spaces ends the table, and text from there on is kept.
std::string WithoutRunSummary(std::string err) {
  const std::string title = "\ntxpflash: what the run did, adapter by adapter:\n";
  size_t start = err.find(title);
  if (std::string::npos == start) {
    return err;
  }
  size_t end = start + title.size();
  while (end < err.size() && 0 == err.compare(end, 2, "  ")) {
    size_t lineEnd = err.find('\n', end);
    end = std::string::npos == lineEnd ? err.size() : lineEnd + 1;
  }
  return err.erase(start, end - start);
}

size_t CountOf(std::string_view text, std::string_view part) {
  size_t count = 0;
  // Advancing by one character rather than by the part's length is what counts overlaps: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(part); std::string::npos != at; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  if (0 != getrlimit(RLIMIT_FSIZE, &previous_)) {
    throw std::runtime_error("cannot read the file-size limit");
  }
  rlimit limit = previous_;
  // Only the soft limit is lowered; the hard one stays, so the destructor can raise the soft limit
  // again without privileges.
  limit.rlim_cur = bytes;
  previousHandler_ = signal(SIGXFSZ, SIG_IGN);
  if (0 != setrlimit(RLIMIT_FSIZE, &limit)) {
    // The destructor does not run for a constructor that throws, so the signal handler is put back
    // here.
    signal(SIGXFSZ, previousHandler_);
    throw std::runtime_error("cannot set the file-size limit");
  }
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &previous_);
  signal(SIGXFSZ, previousHandler_);
}

std::vector<nlohmann::json> LogLines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream log(ReadFile(path));
  for (std::string line; std::getline(log, line);) {
    lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

void SetDeviceKey(const std::filesystem::path& machineFile, int device, const std::string& key,
                  const nlohmann::json& value) {
  nlohmann::json machine = nlohmann::json::parse(ReadFile(machineFile));
  machine["devices"][device][key] = value;
  WriteFile(machineFile, machine.dump(2));
}

// Clears state and any installed backend first, so nothing from an earlier test reaches this
// machine. If opening fails, the constructor returns normally with openError_ set and backend_
// null; tests check opened() before using the recorder.
TestMachine::TestMachine(std::string_view machineJson, Record record)
    : dir_(std::filesystem::current_path() / "txpsim") {
  ResetProgramState();
  PlatformConfigure(txp::Settings{});
  txp::InstallPlatformBackend(nullptr, nullptr);
  if (!machineJson.empty()) {
    std::filesystem::create_directories(dir_);
    WriteFile(dir_ / "machine.json", machineJson);
  }
  try {
    backend_ = txpsim::SimMachine::Open(dir_);
  } catch (const std::exception& fault) {
    openError_ = fault.what();
    return;
  }
  if (Record::CALLS == record) {
    auto recorder = std::make_unique<PlatformRecorder>(std::move(backend_));
    // The raw pointer stays valid after the move below, since only ownership of the recorder
    // passes to backend_.
    recorder_ = recorder.get();
    backend_ = std::move(recorder);
  }
  std::string description = "Simulated PC, machine directory " + dir_.string();
  txp::InstallPlatformBackend(backend_.get(), description.c_str());
  PlatformOpen();
}

TestMachine::~TestMachine() {
  Close();
  ResetProgramState();
}

void TestMachine::Close() {
  if (closed_) {
    return;
  }
  closed_ = true;
  // The platform is closed while its backend still exists, and the backend is uninstalled before
  // it is released. A recorder drops only the machine underneath, so its calls stay readable.
  PlatformClose();
  txp::InstallPlatformBackend(nullptr, nullptr);
  if (recorder_ != nullptr) {
    recorder_->ReleaseMachine();
  } else {
    backend_.reset();
  }
}

void ConfigurePlatformFromEnvironment() { PlatformConfigure(txp::EnvironmentSettings()); }

void SetConsoleInput(std::string_view text) {
  static int counter = 0;
  // Process number and counter keep names apart between parallel test processes and between calls.
  std::filesystem::path file = ScratchRoot() / ("txptest-stdin-" + std::to_string(getpid()) + "-" +
                                                std::to_string(counter++));
  WriteFile(file, text);
  if (freopen(file.c_str(), "r", stdin) == nullptr) {
    throw std::runtime_error("cannot redirect standard input");
  }
  // Only the name goes; the open stream still reads the content, and no file is left behind.
  std::filesystem::remove(file);
}

OutputCapture::OutputCapture() {
  // Text buffered before the capture must reach the real output first, or it would be flushed into
  // the captured file.
  fflush(stdout);
  file_ = tmpfile();
  savedFd_ = dup(STDOUT_FILENO);
  // Redirecting the descriptor rather than the stream also captures what child processes write to
  // standard output.
  if (file_ == nullptr || savedFd_ < 0 || dup2(fileno(file_), STDOUT_FILENO) < 0) {
    throw std::runtime_error("cannot capture standard output");
  }
}

OutputCapture::~OutputCapture() {
  if (capturing_) {
    Take();
  }
}

// May be called once: it closes both the saved descriptor and the temporary file. The flush comes
// before the descriptor is restored, so text still buffered lands in the capture.
std::string OutputCapture::Take() {
  fflush(stdout);
  capturing_ = false;
  dup2(savedFd_, STDOUT_FILENO);
  close(savedFd_);
  std::string text;
  // The redirected descriptor shares its file offset with file_, which therefore stands behind the
  // last byte written.
  rewind(file_);
  char chunk[4096];
  for (size_t got; (got = fread(chunk, 1, sizeof chunk, file_)) > 0;) {
    text.append(chunk, got);
  }
  fclose(file_);
  return text;
}

std::string Sha256Hex(const std::string& bytes) {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()));
  sha256_digest(&context, sizeof digest, digest);
  std::string hex;
  // Two digits and the terminating null; a byte of 10 becomes "0a", so the result keeps its fixed
  // length.
  char pair[3];
  for (uint8_t byte : digest) {
    snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

}  // namespace txptest
