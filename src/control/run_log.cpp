// The run log's lines are built from what the operation noted in
// CurrentOperation (src/common/operation_record.h): the NOVRAM images it read,
// the BIOS versions it showed, the files it opened and the messages it gave.
// Nothing here reaches the adapter: the log adds no port access to a run.
#include "control/run_log.h"

#include <fcntl.h>
#include <limits.h>
#include <nettle/sha2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "common/monotonic_clock.h"
#include "common/operation_record.h"
#include "common/stop_request.h"
#include "common/version.h"
#include "novram/serial_number.h"
#include "program_state.h"
#include "run_flags.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int NO_LOG = -1;
constexpr size_t HASH_CHUNK = 65536;

int LogFile = NO_LOG;
char LogPath[PATH_MAX];
timespec OperationStart;      // wall clock, for the line's time
int64_t OperationStartTick;   // monotonic, for its duration
uint16_t OperationIoBase = 0;
bool OperationGen2 = false;
char OperationLetter = 0;

const char* SettingOr(const char* name, const char* fallback) {
  const char* value = secure_getenv(name);
  return (nullptr != value && '\0' != value[0]) ? value : fallback;
}

std::string IsoTime(const timespec& when) {
  tm utc{};
  gmtime_r(&when.tv_sec, &utc);
  char text[40];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char milliseconds[8];
  snprintf(milliseconds, sizeof milliseconds, ".%03dZ", static_cast<int>(when.tv_nsec / 1000000));
  return std::string(text) + milliseconds;
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (0 != gethostname(name, sizeof name - 1)) {
    return "";
  }
  return name;
}

const AdapterRecord* CurrentAdapterRecord() {
  for (uint16_t i = 0; i < AdapterCount; ++i) {
    if (AdapterTable[i].ioBase == OperationIoBase) {
      return &AdapterTable[i];
    }
  }
  return nullptr;
}

// The machine directory of the simulated PC, or the adapter's PCI bus, device
// and function as the PCI BIOS numbers them on Linux.
std::string Where(const std::string& platform) {
  if ("sim" == platform) {
    const char* dir = SettingOr("TXP_SIM_DIR", "txpsim");
    char resolved[PATH_MAX];
    return nullptr != realpath(dir, resolved) ? resolved : dir;
  }
  const AdapterRecord* record = CurrentAdapterRecord();
  if (nullptr == record) {
    return "";
  }
  char text[16];
  snprintf(text, sizeof text, "%02x:%02x.%x", record->busNumber, record->deviceFunction >> 3,
           record->deviceFunction & 7);
  return text;
}

const char* OperationName(char letter) {
  switch (letter) {
    case 'l':
      return "write NOVRAM";
    case 'f':
      return "write flash";
    case 'a':
      return "write NOVRAM and flash";
    case 'd':
      return "save NOVRAM";
    case 'w':
      return "save flash";
    case 'u':
      return "update BIOS NOVRAM defaults";
    case 's':
      return "show serial number";
    case 'v':
      return "show BIOS version";
    case 'c':
      return "verify flash";
    default:
      return "unknown";
  }
}

bool ProgramsFlash(char letter) { return 'f' == letter || 'a' == letter || 'u' == letter; }

Json SerialOf(const RecordedNvram& nvram) {
  if (!nvram.read || !nvram.valid) {
    return nullptr;
  }
  char text[SERIAL_TEXT_SIZE];
  FormatSerialNumber(SerialNumberInImage(nvram.image), text);
  return text;
}

Json VersionOf(bool read, const uint8_t* version) {
  if (!read) {
    return nullptr;
  }
  return std::string(reinterpret_cast<const char*>(version), RECORD_VERSION_LENGTH);
}

std::string HexDigest(const uint8_t* digest, size_t length) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < length; ++i) {
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    text += pair;
  }
  return text;
}

// Name, size and SHA-256 of a file as it is now, or the reason it cannot be read.
Json DescribeFile(const char* name) {
  Json file = {{"name", name}};
  FILE* stream = fopen(name, "rb");
  if (nullptr == stream) {
    file["error"] = strerror(errno);
    return file;
  }
  sha256_ctx context;
  sha256_init(&context);
  unsigned char chunk[HASH_CHUNK];
  long long size = 0;
  size_t got = 0;
  while (0 < (got = fread(chunk, 1, sizeof chunk, stream))) {
    sha256_update(&context, got, chunk);
    size += static_cast<long long>(got);
  }
  bool failed = 0 != ferror(stream);
  fclose(stream);
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  if (failed) {
    file["error"] = "read error";
    return file;
  }
  file["size"] = size;
  file["sha256"] = HexDigest(digest, sizeof digest);
  return file;
}

Json DescribeFiles(const RecordedFiles& files, bool onlyExisting) {
  Json list = Json::array();
  for (int i = 0; i < files.count; ++i) {
    struct stat info {};
    if (onlyExisting && 0 != stat(files.names[i], &info)) {
      continue;
    }
    list.push_back(DescribeFile(files.names[i]));
  }
  return list;
}

// One entry a line, without the line ends and the blank lines between them.
Json MessageLines() {
  Json lines = Json::array();
  std::string line;
  for (int i = 0; i < CurrentOperation.messageLength; ++i) {
    char c = CurrentOperation.messages[i];
    if ('\r' == c || '\n' == c) {
      if (!line.empty()) {
        lines.push_back(line);
      }
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  if (CurrentOperation.messagesCut) {
    lines.push_back("(further messages not kept)");
  }
  return lines;
}

double SecondsSince(int64_t start) {
  double seconds = static_cast<double>(MonotonicNanoseconds() - start) / NANOSECONDS_PER_SECOND;
  return std::round(seconds * 1000) / 1000;
}

Json PassCount(const OperationRecord& record, uint32_t count) {
  return record.flashProgrammed ? Json(count) : Json(nullptr);
}

Json OperationLine() {
  const OperationRecord& record = CurrentOperation;
  std::string platform = SettingOr("TXP_PLATFORM", "sim");
  char ioAddress[8];
  snprintf(ioAddress, sizeof ioAddress, "%04X", OperationIoBase);

  Json serialBefore = SerialOf(record.nvramBefore);
  Json serialAfter = record.nvramWritten ? SerialOf(record.nvramAfter) : serialBefore;
  Json versionBefore = VersionOf(record.flashVersionRead, record.flashVersion);
  Json versionAfter = nullptr;
  if (!ProgramsFlash(OperationLetter)) {
    versionAfter = versionBefore;
  } else if (record.flashProgrammed && record.flashVerified) {
    versionAfter = VersionOf(record.imageVersionRead, record.imageVersion);
  }

  Json line;
  line["time"] = IsoTime(OperationStart);
  line["program"] = "txpflash " TXP_VERSION;
  line["host"] = HostName();
  line["platform"] = platform;
  line["where"] = Where(platform);
  line["io_address"] = ioAddress;
  line["generation"] = OperationGen2 ? 2 : 1;
  line["operation"] = std::string(1, OperationLetter);
  line["operation_name"] = OperationName(OperationLetter);
  line["serial_before"] = serialBefore;
  line["serial_after"] = serialAfter;
  line["bios_version_before"] = versionBefore;
  line["bios_version_after"] = versionAfter;
  line["inputs"] = DescribeFiles(record.inputs, false);
  line["outputs"] = DescribeFiles(record.outputs, true);
  line["status"] = status;
  // Counts of the programming pass; none when no pass ran.
  line["flash_sectors_erased"] = PassCount(record, record.flashSectorsErased);
  line["flash_sectors_skipped"] = PassCount(record, record.flashSectorsSkipped);
  line["flash_bytes_programmed"] = PassCount(record, record.flashBytesProgrammed);
  if (StopWasRequested()) {
    line["stop_signal"] = StopSignalNumber();
  }
  line["messages"] = MessageLines();
  line["duration_s"] = SecondsSince(OperationStartTick);
  return line;
}

// A short write would leave half a line for the next writer to run into.
bool WriteWhole(const std::string& text) {
  ssize_t written = 0;
  do {
    written = write(LogFile, text.data(), text.size());
  } while (written < 0 && EINTR == errno);
  if (written < 0) {
    return false;
  }
  if (static_cast<size_t>(written) != text.size()) {
    errno = ENOSPC;
    return false;
  }
  // A pipe or a terminal has no disk to flush to.
  return 0 == fsync(LogFile) || EINVAL == errno || EROFS == errno;
}

}  // namespace

bool RunLogOpen() {
  const char* path = SettingOr("TXP_LOG", nullptr);
  if (nullptr == path) {
    return true;
  }
  snprintf(LogPath, sizeof LogPath, "%s", path);
  // A FIFO that nobody reads would block the open for ever; without
  // O_NONBLOCK it fails instead, and writes to a pipe that has a reader wait.
  LogFile = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (NO_LOG != LogFile) {
    fcntl(LogFile, F_SETFL, fcntl(LogFile, F_GETFL) & ~O_NONBLOCK);
  }
  if (NO_LOG == LogFile) {
    fprintf(stderr, "TXP_LOG: cannot open %s for appending: %s; no adapter was touched\n", path,
            strerror(errno));
    return false;
  }
  return true;
}

void RunLogClose() {
  if (NO_LOG != LogFile) {
    close(LogFile);
    LogFile = NO_LOG;
  }
  RecordStop();
}

void RunLogBeginOperation() {
  if (NO_LOG == LogFile) {
    return;
  }
  clock_gettime(CLOCK_REALTIME, &OperationStart);
  OperationStartTick = MonotonicNanoseconds();
  OperationIoBase = AdapterAddress;
  OperationGen2 = (RunFlags & FLAG_GEN2) != 0;
  OperationLetter = OperationCode;
  RecordStart();
}

bool RunLogEndOperation() {
  if (NO_LOG == LogFile) {
    return true;
  }
  RecordStop();
  std::string text = OperationLine().dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  if (WriteWhole(text)) {
    return true;
  }
  fflush(stdout);
  fprintf(stderr, "TXP_LOG: cannot write to %s: %s; no further adapter is started\n", LogPath,
          strerror(errno));
  return false;
}
