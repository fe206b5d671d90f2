// The run log's lines are built from what the operation noted in
// CurrentRecord() (src/common/operation_record.h): the NOVRAM images it read,
// the BIOS versions it showed, the files it opened and the messages it gave.
// Nothing here reaches the adapter; the one port access the log adds to a run
// is a read of the NOVRAM before a flash-only operation, for its serial number.
#include "control/run_log.h"

#include <fcntl.h>
#include <limits.h>
#include <nettle/sha2.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "adapter/discovery.h"
#include "base/monotonic_clock.h"
#include "base/safe_open.h"
#include "base/stop_request.h"
#include "common/approved_digests.h"
#include "common/failure_codes.h"
#include "common/messages.h"
#include "common/operation_record.h"
#include "common/operations.h"
#include "common/run_context.h"
#include "common/run_log_keys.h"
#include "common/version.h"
#include "control/run_summary.h"
#include "control/serials_seen.h"
#include "novram/nvram_image.h"
#include "novram/serial_number.h"
#include "program_state.h"
#include "run_flags.h"
#include "settings/settings.h"

namespace {

using Json = nlohmann::ordered_json;

// The log of the run in progress.
RunLogState& RunLog() { return CurrentRun->runLog; }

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

// The station's name, as its supervisor reads it in the reports: the setting
// TXP_STATION, else the host's name.
std::string StationName() {
  return RunLog().stationName.empty() ? HostName() : RunLog().stationName;
}

// Who runs the program: the login name behind sudo when it runs as root
// through it, else the name of the user it runs as.
std::string OperatorName() {
  if (0 == geteuid() && !RunLog().sudoUser.empty()) {
    return RunLog().sudoUser;
  }
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (0 == getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) && nullptr != found) {
    return found->pw_name;
  }
  return "";
}

// The machine directory of the simulated PC, or the adapter's PCI bus, device
// and function as the PCI BIOS numbers them on Linux.
std::string Where(const std::string& platform, uint16_t ioBase) {
  if ("sim" == platform) {
    const char* dir = RunLog().simMachineDir.c_str();
    char resolved[PATH_MAX];
    return nullptr != realpath(dir, resolved) ? resolved : dir;
  }
  const AdapterRecord* record = FindAdapter(ioBase);
  if (nullptr == record) {
    return "";
  }
  char text[16];
  snprintf(text, sizeof text, "%02x:%02x.%x", record->busNumber, record->deviceFunction >> 3,
           record->deviceFunction & 7);
  return text;
}

std::string Sha256Hex(sha256_ctx context) {
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  return HexDigest(digest, sizeof digest);
}

// Name, size and SHA-256 of the bytes that passed through the file's stream.
Json DescribeFiles(const RecordedFiles& files) {
  Json list = Json::array();
  for (int i = 0; i < files.count; ++i) {
    const RecordedFile& file = files.files[i];
    Json entry = {{LOG_KEY_NAME, file.name}, {LOG_KEY_SIZE, file.size}};
    entry[LOG_KEY_SHA256] = file.gap ? Json(nullptr) : Json(Sha256Hex(file.hash));
    list.push_back(entry);
  }
  return list;
}

Json FlashHash(const RecordedFlash& flash) {
  return ::Sha256Hex(reinterpret_cast<const char*>(flash.bytes), flash.length);
}

// The image the programming pass took, whole; null when no pass took one.
Json ProgrammedImage(const OperationRecord& record) {
  if (!record.flashProgrammed || 0 == record.programmedImage.length) {
    return nullptr;
  }
  return {{LOG_KEY_SIZE, record.programmedImage.length},
          {LOG_KEY_SHA256, FlashHash(record.programmedImage)}};
}

Json VersionOf(const uint8_t* version) {
  if (nullptr == version) {
    return nullptr;
  }
  return std::string(reinterpret_cast<const char*>(version), RECORD_VERSION_LENGTH);
}

// The flash image file the operation read to program: the input of a whole
// chip's size, with the version and generation it was meant for, so that a
// failed run still says which image it was programming. Null when the
// operation read none (the BIOS update programs a patched image of its own).
Json IntendedImage(const OperationRecord& record) {
  if (!OperationOf(RunLog().operationLetter).programsFlash ||
      OPERATION_UPDATE_DEFAULTS == RunLog().operationLetter) {
    return nullptr;
  }
  for (int i = 0; i < record.inputs.count; ++i) {
    const RecordedFile& file = record.inputs.files[i];
    if (RECORD_FLASH_SIZE == file.size && !file.gap) {
      Json image = {{LOG_KEY_NAME, file.name}, {LOG_KEY_SHA256, Sha256Hex(file.hash)}};
      image[LOG_KEY_VERSION] = record.imageVersionRead ? VersionOf(record.imageVersion) : nullptr;
      image[LOG_KEY_GENERATION] = RunLog().operationGen2 ? 2 : 1;
      return image;
    }
  }
  return nullptr;
}

// Only a pass that read every byte of the chip says what it holds.
Json ReadBackHash(const OperationRecord& record) {
  if (RECORD_FLASH_SIZE != record.readBack.length) {
    return nullptr;
  }
  return FlashHash(record.readBack);
}

// One entry a line, without the line ends and the blank lines between them.
Json MessageLines() {
  Json lines = Json::array();
  std::string line;
  for (int i = 0; i < CurrentRecord().messageLength; ++i) {
    char c = CurrentRecord().messages[i];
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
  if (CurrentRecord().messagesCut) {
    lines.push_back("(further messages not kept)");
  }
  return lines;
}

double RoundedSeconds(int64_t nanoseconds) {
  double seconds = static_cast<double>(nanoseconds) / NANOSECONDS_PER_SECOND;
  return std::round(seconds * 1000) / 1000;
}

double SecondsSince(int64_t start) { return RoundedSeconds(MonotonicNanoseconds() - start); }

Json PassCount(const OperationRecord& record, uint32_t count) {
  return record.flashProgrammed ? Json(count) : Json(nullptr);
}

Json SerialText(uint32_t value) {
  char text[SERIAL_TEXT_SIZE];
  FormatSerialNumber(value, text);
  return text;
}

// What the operation read of the NOVRAM, else what was read for the log alone.
const RecordedNvram& SeenOrForLog(const RecordedNvram& nvram) {
  return nvram.read ? nvram : CurrentRecord().nvramForLog;
}

// Null when the NOVRAM holds no serial number: not read, invalid or erased.
Json SerialOf(const RecordedNvram& nvram) {
  if (!NvramHoldsSerial(nvram)) {
    return nullptr;
  }
  return SerialText(SerialNumberInImage(nvram.image));
}

Json SecondChipOf(const RecordedNvram& nvram) {
  if (!NvramHoldsSerial(nvram)) {
    return nullptr;
  }
  return SECOND_CHIP_MARK == nvram.image[NVRAM_SECOND_CHIP];
}

Json Failure(const SummaryRow& row) {
  if (SUMMARY_DONE == row.result) {
    return nullptr;
  }
  Json failure = {{LOG_KEY_CODE, FailureKindOf(row.failureCode).logKey}};
  if (RECORD_NO_SECTOR != row.failureSector) {
    failure[LOG_KEY_SECTOR] = row.failureSector;
  }
  if (RECORD_NO_ADDRESS != row.failureAddress) {
    failure[LOG_KEY_ADDRESS] = row.failureAddress;
  }
  if ('\0' != CurrentRecord().failure.file[0]) {
    failure[LOG_KEY_FILE] = CurrentRecord().failure.file;
  }
  return failure;
}

std::string WorkingDirectory() {
  char cwd[PATH_MAX];
  return nullptr != getcwd(cwd, sizeof cwd) ? cwd : "";
}

// A Linux run on a test's simulated ports (TXP_LINUX_PORTS=sim:...) says so:
// no adapter on the bus was driven.
std::string PlatformField(const std::string& platform) {
  if ("linux" == platform && RunLog().linuxPorts.starts_with("sim:")) {
    return "linux, simulated ports";
  }
  return platform;
}

// What the begin and the end line of an adapter share.
Json LineStart(const char* event) {
  RunLogState& runLog = RunLog();
  const std::string& platform = runLog.platform;
  char ioAddress[8];
  snprintf(ioAddress, sizeof ioAddress, "%04X", runLog.operationIoBase);
  Json line;
  line[LOG_KEY_EVENT] = event;
  line[LOG_KEY_RUN_ID] = runLog.runId;
  line[LOG_KEY_TIME] = IsoTime(runLog.operationStart);
  line[LOG_KEY_PROGRAM] = "txpflash " TXP_VERSION;
  line[LOG_KEY_HOST] = HostName();
  line[LOG_KEY_STATION] = StationName();
  line[LOG_KEY_OPERATOR] = OperatorName();
  line[LOG_KEY_PLATFORM] = PlatformField(platform);
  line[LOG_KEY_WHERE] = Where(platform, runLog.operationIoBase);
  line[LOG_KEY_CWD] = WorkingDirectory();
  line[LOG_KEY_IO_ADDRESS] = ioAddress;
  line[LOG_KEY_GENERATION] = runLog.operationGen2 ? 2 : 1;
  line[LOG_KEY_OPERATION] = std::string(1, runLog.operationLetter);
  line[LOG_KEY_OPERATION_NAME] = OperationOf(runLog.operationLetter).logName;
  return line;
}

// Only the names: nothing has been read from the files yet.
Json BeginLine() {
  Json line = LineStart(LOG_EVENT_BEGIN);
  Json inputs = Json::array();
  for (int i = 0; i < CurrentRecord().inputs.count; ++i) {
    inputs.push_back({{LOG_KEY_NAME, CurrentRecord().inputs.files[i].name}});
  }
  line[LOG_KEY_INPUTS] = inputs;
  return line;
}

// Whether the operation ended with what it wrote read back equal: the flash
// for one that programs it, else the NOVRAM.
bool Verified(const SummaryRow& row) {
  const OperationRecord& record = CurrentRecord();
  bool readBack = OperationOf(RunLog().operationLetter).programsFlash ||
                          OPERATION_VERIFY_FLASH == RunLog().operationLetter
                      ? record.flashVerified
                      : record.nvramVerified;
  return SUMMARY_DONE == row.result && readBack;
}

Json EndLine(const SummaryRow& row) {
  const OperationRecord& record = CurrentRecord();
  Json line = LineStart(LOG_EVENT_END);
  line[LOG_KEY_SERIAL_BEFORE] = SerialOf(SeenOrForLog(record.nvramBefore));
  line[LOG_KEY_SERIAL_AFTER] = SerialOf(SeenOrForLog(*NvramAfterOperation()));
  line[LOG_KEY_SERIAL_TYPED] = record.serialTyped ? SerialText(record.typedSerial) : Json(nullptr);
  line[LOG_KEY_SECOND_CHIP_BEFORE] = SecondChipOf(SeenOrForLog(record.nvramBefore));
  line[LOG_KEY_SECOND_CHIP_AFTER] = SecondChipOf(SeenOrForLog(*NvramAfterOperation()));
  line[LOG_KEY_BIOS_VERSION_BEFORE] = VersionOf(FlashVersionBeforeOperation());
  line[LOG_KEY_BIOS_VERSION_AFTER] =
      VersionOf(FlashVersionAfterOperation(RunLog().operationLetter));
  line[LOG_KEY_INPUTS] = DescribeFiles(record.inputs);
  line[LOG_KEY_OUTPUTS] = DescribeFiles(record.outputs);
  line[LOG_KEY_PROGRAMMED_IMAGE] = ProgrammedImage(record);
  line[LOG_KEY_INTENDED_IMAGE] = IntendedImage(record);
  line[LOG_KEY_FLASH_READBACK_SHA256] = ReadBackHash(record);
  line[LOG_KEY_VERIFIED] = Verified(row);
  line[LOG_KEY_STATUS] = status;
  // Counts of the programming pass; none when no pass ran.
  line[LOG_KEY_FLASH_SECTORS_ERASED] = PassCount(record, record.flashSectorsErased);
  line[LOG_KEY_FLASH_SECTORS_SKIPPED] = PassCount(record, record.flashSectorsSkipped);
  line[LOG_KEY_FLASH_BYTES_PROGRAMMED] = PassCount(record, record.flashBytesProgrammed);
  line[LOG_KEY_FAILURE] = Failure(row);
  if (StopWasRequested()) {
    char name[SIGNAL_NAME_SIZE];
    FormatSignalName(StopSignalNumber(), name);
    line[LOG_KEY_STOP_SIGNAL] = StopSignalNumber();
    line[LOG_KEY_STOP_SIGNAL_NAME] = name;
    line[LOG_KEY_VERIFIED_BEFORE_STOP] = record.flashVerified || record.nvramVerified;
  }
  line[LOG_KEY_MESSAGES] = MessageLines();
  line[LOG_KEY_DURATION] = SecondsSince(RunLog().operationStartTick);
  line[LOG_KEY_OPERATOR_WAIT] = RoundedSeconds(record.operatorWaitNanoseconds);
  return line;
}

// A line cut short by a full disk or a size limit stays in the file; the next
// one starts on a line of its own instead of completing it. When another
// writer appends between the check and the write, this gives an empty line,
// which readers skip, and never a glued one.
bool EndsInsideALine() {
  struct stat info {};
  if (NO_LOG == RunLog().reader || 0 != fstat(RunLog().reader, &info) || 0 == info.st_size) {
    return false;
  }
  char last = '\n';
  return 1 == pread(RunLog().reader, &last, 1, info.st_size - 1) && '\n' != last;
}

// The log's last byte is read through a descriptor of its own: the one lines
// are appended through is write-only, so that a FIFO without a reader is
// refused. Only a regular file can end in a fragment; the same file is
// reached through the open descriptor, not by its name again.
void OpenLogReader() {
  RunLogState& runLog = RunLog();
  struct stat info {};
  if (0 != fstat(runLog.file, &info) || !S_ISREG(info.st_mode)) {
    return;
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", runLog.file);
  runLog.reader = open(path, O_RDONLY | O_CLOEXEC);
  struct stat reader {};
  if (NO_LOG != runLog.reader && (0 != fstat(runLog.reader, &reader) ||
                                  reader.st_ino != info.st_ino || reader.st_dev != info.st_dev)) {
    close(runLog.reader);
    runLog.reader = NO_LOG;
  }
}

// A write cut short by the file-size limit (ulimit -f) is told apart from one
// cut by a full disk: the file has then reached the limit.
int ShortWriteError(int fd) {
  rlimit limit{};
  struct stat info {};
  bool limited = 0 == getrlimit(RLIMIT_FSIZE, &limit) && RLIM_INFINITY != limit.rlim_cur &&
                 0 == fstat(fd, &info) && static_cast<rlim_t>(info.st_size) >= limit.rlim_cur;
  return limited ? EFBIG : ENOSPC;
}

bool AppendLine(const std::string& line) {
  std::string text = EndsInsideALine() ? "\n" : "";
  text += line;
  ssize_t written = 0;
  do {
    written = write(RunLog().file, text.data(), text.size());
  } while (written < 0 && EINTR == errno);
  if (written < 0) {
    return false;
  }
  if (static_cast<size_t>(written) != text.size()) {
    errno = ShortWriteError(RunLog().file);
    return false;
  }
  return true;
}

// A lock on the whole log held by this process. A record lock belongs to the
// process, not to the open file: a station's adapters' processes share the
// descriptor their parent opened, so a lock of the open file (flock) would
// not keep them from each other.
bool LockLog(short type) {
  struct flock whole {};
  whole.l_type = type;
  whole.l_whence = SEEK_SET;
  int result;
  do {
    result = fcntl(RunLog().file, F_SETLKW, &whole);
  } while (-1 == result && EINTR == errno);
  return 0 == result;
}

// One write per line, so that lines of programs sharing the file do not mix.
// The look at the log's last byte and the write are one step under the log's
// lock: another process's line still being written would otherwise end the
// file inside a line and be taken for a fragment, and an empty line added.
bool WriteWhole(const Json& line) {
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  bool locked = LockLog(F_WRLCK);
  bool appended = AppendLine(text);
  int fault = errno;
  if (locked) {
    LockLog(F_UNLCK);
  }
  errno = fault;
  // A pipe or a terminal has no disk to flush to.
  return appended && (0 == fsync(RunLog().file) || EINVAL == errno || EROFS == errno);
}

void SayNotWritten() {
  fflush(stdout);
  fprintf(stderr, "TXP_LOG: cannot write to %s: %s; no further adapter is started\n", RunLog().path,
          strerror(errno));
}

// 32 hexadecimal digits, new for every run; without the kernel's random
// source the clock and the process make one that still differs between runs.
void MakeRunId() {
  uint8_t bytes[RUN_ID_BYTES] = {};
  if (static_cast<ssize_t>(sizeof bytes) != getrandom(bytes, sizeof bytes, 0)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t parts[2] = {
        static_cast<uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<uint64_t>(now.tv_nsec),
        static_cast<uint64_t>(getpid())};
    memcpy(bytes, parts, sizeof bytes);
  }
  snprintf(RunLog().runId, sizeof RunLog().runId, "%s", HexDigest(bytes, sizeof bytes).c_str());
}

std::string IoAddressText(uint16_t ioBase) {
  char text[8];
  snprintf(text, sizeof text, "%04X", ioBase);
  return text;
}

std::string Today() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return IsoTime(now).substr(0, 10);
}

// A number typed for the adapter at IoBase that this run, or the log today,
// already shows in another slot is said on standard error; what the prompt
// and standard output show stays as it is.
void WarnOfSerialOnAnotherBoard(uint32_t serialNumber) {
  RunLogState& runLog = RunLog();
  if (!runLog.todaysSerialsRead) {
    SerialsSeenReadLog(runLog.reader, Today());
    runLog.todaysSerialsRead = true;
  }
  char serial[SERIAL_TEXT_SIZE];
  FormatSerialNumber(serialNumber, serial);
  std::string where = Where(runLog.platform, IoBase);
  std::string ioAddress = IoAddressText(IoBase);
  if (const SeenSerial* other = SerialOnAnotherBoard(serial, where, ioAddress)) {
    Warn(
        "warning: serial number %s typed for the adapter at %s is already on the board at I/O "
        "address %s of %s (%s UTC)\n",
        serial, ioAddress.c_str(), other->ioAddress.c_str(), other->where.c_str(),
        other->time.substr(11, 8).c_str());
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  SerialSeen({serial, where, ioAddress, IsoTime(now)});
}

// What the end line says the adapter holds now, for the numbers typed later
// in the run.
void NoteSerialLogged(const Json& line) {
  const Json& serial = line[LOG_KEY_SERIAL_AFTER];
  if (serial.is_string()) {
    SerialSeen({serial.get<std::string>(), line[LOG_KEY_WHERE].get<std::string>(),
                line[LOG_KEY_IO_ADDRESS].get<std::string>(),
                line[LOG_KEY_TIME].get<std::string>()});
  }
}

}  // namespace

// Longer than any line the log writes, messages and file names included.
constexpr off_t LOG_TAIL_READ = 256 * 1024;

namespace {

bool HasString(const Json& line, const char* key) {
  return line.contains(key) && line[key].is_string();
}

}  // namespace

// A line of this version has its event and run id; one written before they
// were kept names its adapter and operation, as every line has.
bool IsRunLogLine(const std::string& line) {
  Json parsed = Json::parse(line, nullptr, false);
  if (!parsed.is_object()) {
    return false;
  }
  return (HasString(parsed, LOG_KEY_EVENT) && HasString(parsed, LOG_KEY_RUN_ID)) ||
         (HasString(parsed, LOG_KEY_IO_ADDRESS) && HasString(parsed, LOG_KEY_OPERATION));
}

// The log is appended to only when it is new or empty, or holds a run log:
// its last whole line is a run-log line. A fragment after it is a line cut
// short; a fragment alone is the first line, cut short.
bool HoldsRunLog() {
  RunLogState& runLog = RunLog();
  struct stat info {};
  if (0 != fstat(runLog.file, &info) || !S_ISREG(info.st_mode) || 0 == info.st_size) {
    return true;
  }
  off_t length = info.st_size < LOG_TAIL_READ ? info.st_size : LOG_TAIL_READ;
  std::string tail(static_cast<size_t>(length), '\0');
  if (NO_LOG == runLog.reader ||
      length != pread(runLog.reader, tail.data(), tail.size(), info.st_size - length)) {
    return false;
  }
  size_t end = tail.rfind('\n');
  if (std::string::npos == end) {
    return length == info.st_size && tail.starts_with("{\"event\":");
  }
  size_t start = 0 == end ? std::string::npos : tail.rfind('\n', end - 1);
  if (std::string::npos == start && length != info.st_size) {
    return false;  // a last line longer than any the log writes
  }
  start = std::string::npos == start ? 0 : start + 1;
  return IsRunLogLine(tail.substr(start, end - start));
}

bool RunLogOpen(const txp::Settings& settings) {
  RunLogState& runLog = RunLog();
  MakeRunId();
  runLog.platform = settings.platform;
  runLog.simMachineDir = settings.simMachineDir;
  runLog.linuxPorts = settings.linuxBackend.portsText;
  runLog.stationName = settings.stationName;
  runLog.sudoUser = settings.sudoUser;
  if (settings.logPath.empty()) {
    return true;
  }
  const char* path = settings.logPath.c_str();
  snprintf(runLog.path, sizeof runLog.path, "%s", path);
  // The log may lie in a directory the station's users share: only a regular
  // file of the caller's own is appended to, never one reached through a link.
  SafeFile log = SafeOpen(path, OPEN_APPEND, NEW_FILE_MODE);
  if (!log.ok()) {
    fprintf(stderr, "TXP_LOG: cannot open %s for appending: %s; no adapter was touched\n", path,
            log.error().text().c_str());
    return false;
  }
  runLog.file = log.ReleaseFd();
  OpenLogReader();
  if (!HoldsRunLog()) {
    fprintf(stderr,
            "TXP_LOG: cannot open %s for appending: it holds something other than a run log (its "
            "last whole line is no run-log line); no adapter was touched\n",
            path);
    RunLogClose();
    return false;
  }
  SerialsSeenReset();
  runLog.todaysSerialsRead = false;
  CheckTypedSerial = WarnOfSerialOnAnotherBoard;
  return true;
}

void RunLogClose() {
  RunLogState& runLog = RunLog();
  CheckTypedSerial = nullptr;
  if (NO_LOG != runLog.file) {
    close(runLog.file);
    runLog.file = NO_LOG;
  }
  if (NO_LOG != runLog.reader) {
    close(runLog.reader);
    runLog.reader = NO_LOG;
  }
  RecordStop();
}

bool RunLogIsOpen() { return NO_LOG != RunLog().file; }

void RunLogBeginOperation() {
  RunLogState& runLog = RunLog();
  clock_gettime(CLOCK_REALTIME, &runLog.operationStart);
  runLog.operationStartTick = MonotonicNanoseconds();
  const AdapterRecord& adapter = CurrentRun->adapter.adapter;
  runLog.operationIoBase = adapter.ioBase;
  runLog.operationGen2 = GENERATION_2 == adapter.generation;
  runLog.operationLetter = OperationCode;
  runLog.beginNotWritten = false;
  RecordStart(NO_LOG != runLog.file);
}

bool RunLogWriteBegin() {
  RunLogState& runLog = RunLog();
  if (NO_LOG == runLog.file || WriteWhole(BeginLine())) {
    return true;
  }
  runLog.beginNotWritten = true;
  fflush(stdout);
  fprintf(stderr, "TXP_LOG: cannot write to %s: %s; the adapter at %04X is not touched\n",
          runLog.path, strerror(errno), runLog.operationIoBase);
  return false;
}

bool RunLogEndOperation(const SummaryRow& row) {
  RecordStop();
  if (NO_LOG == RunLog().file) {
    return true;
  }
  if (RunLog().beginNotWritten) {
    return false;
  }
  Json line = EndLine(row);
  if (WriteWhole(line)) {
    NoteSerialLogged(line);
    return true;
  }
  SayNotWritten();
  return false;
}

namespace {

const char* FlashStateOf(const LostAdapter& lost) {
  if (lost.verified) {
    return "verified";
  }
  return lost.eraseSent ? "incomplete" : "unchanged";
}

Json LostFailure(const SummaryRow& row, const LostAdapter& lost) {
  Json failure = {{"code", FailureKindOf(row.failureCode).logKey}};
  if (0 != lost.signalNumber) {
    char name[SIGNAL_NAME_SIZE];
    FormatSignalName(lost.signalNumber, name);
    failure["signal"] = lost.signalNumber;
    failure["signal_name"] = name;
  } else {
    failure["exit_status"] = lost.exitStatus;
  }
  failure["flash"] = FlashStateOf(lost);
  if ('\0' != row.keptImage[0]) {
    failure["kept_image"] = row.keptImage;
  }
  return failure;
}

}  // namespace

bool RunLogEndOfLostAdapter(const SummaryRow& row, const LostAdapter& lost) {
  RunLogState& runLog = RunLog();
  if (NO_LOG == runLog.file) {
    return true;
  }
  // This process ran no operation of its own: nothing of one is in the record.
  RecordStart(false);
  RecordStop();
  runLog.operationStart = lost.started;
  runLog.operationStartTick = lost.startedTick;
  runLog.operationIoBase = row.ioBase;
  runLog.operationGen2 = lost.gen2;
  runLog.operationLetter = row.operation;
  uint16_t runStatus = status;
  status = STATUS_FAILED;
  Json line = EndLine(row);
  status = runStatus;
  line["failure"] = LostFailure(row, lost);
  if (line.contains("verified_before_stop")) {
    line["verified_before_stop"] = lost.verified;
  }
  if (WriteWhole(line)) {
    return true;
  }
  SayNotWritten();
  return false;
}
