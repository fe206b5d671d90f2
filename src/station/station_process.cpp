#include "station/station_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "base/monotonic_clock.h"
#include "base/stop_request.h"
#include "common/failure_codes.h"
#include "common/operation_record.h"
#include "common/progress.h"
#include "flash/flash_chip.h"
#include "program_state.h"
#include "station/station_result.h"
#include "station/station_serial_request.h"

namespace station {
namespace {

constexpr size_t READ_CHUNK = 65536;

void CloseFd(int* fd) {
  if (*fd >= 0) {
    close(*fd);
    *fd = -1;
  }
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && EINTR == errno) {
      continue;
    }
    if (written <= 0) {
      return false;
    }
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

// The adapter's process reads no console: the dialogue has been asked. What
// the parent had read ahead of standard input is not read a second time.
void DetachConsoleInput() {
  __fpurge(stdin);
  int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing >= 0) {
    dup2(nothing, STDIN_FILENO);
    close(nothing);
  }
}

bool ReadAll(int fd, char* bytes, size_t size) {
  while (size > 0) {
    ssize_t count = read(fd, bytes, size);
    if (count < 0 && EINTR == errno) {
      continue;
    }
    if (count <= 0) {
      return false;
    }
    bytes += count;
    size -= static_cast<size_t>(count);
  }
  return true;
}

// The adapter's process asks the station for a serial number it finds it
// needs, and waits for the answer: what it printed so far is on its way to
// the station first, so that the station shows it before the prompt.
class SerialRequester {
 public:
  SerialRequester(uint16_t ioBase, int requestFd, int answerFd)
      : ioBase_(ioBase), requestFd_(requestFd), answerFd_(answerFd) {}

  static bool Ask(void* context, DialogueSerial* answer) {
    return static_cast<SerialRequester*>(context)->Ask(answer);
  }

 private:
  bool Ask(DialogueSerial* answer) const {
    fflush(stdout);
    fflush(stderr);
    std::string request = EncodeSerialRequest(ioBase_);
    if (!WriteAll(requestFd_, request.data(), request.size())) {
      return false;
    }
    std::string message(SERIAL_HEADER_SIZE, '\0');
    if (!ReadAll(answerFd_, message.data(), message.size())) {
      return false;
    }
    size_t length = SerialMessageLength(message);
    if (length < SERIAL_HEADER_SIZE) {
      return false;
    }
    message.resize(length);
    if (!ReadAll(answerFd_, message.data() + SERIAL_HEADER_SIZE, length - SERIAL_HEADER_SIZE)) {
      return false;
    }
    std::optional<DialogueSerial> decoded = DecodeSerialAnswer(message);
    if (!decoded) {
      return false;
    }
    *answer = *decoded;
    return true;
  }

  uint16_t ioBase_;
  int requestFd_;
  int answerFd_;
};

// Why a process that handed back no whole result ended.
std::string EndedEarly(int waitStatus) {
  char trouble[80];
  if (WIFSIGNALED(waitStatus)) {
    char name[SIGNAL_NAME_SIZE];
    FormatSignalName(WTERMSIG(waitStatus), name);
    snprintf(trouble, sizeof trouble, "was ended by signal %d (%s) before it finished",
             WTERMSIG(waitStatus), name);
  } else {
    snprintf(trouble, sizeof trouble, "ended with exit status %d before it finished",
             WEXITSTATUS(waitStatus));
  }
  return trouble;
}

}  // namespace

AdapterProcess::~AdapterProcess() {
  for (int& fd : fds_) {
    CloseFd(&fd);
  }
  CloseFd(&answerFd_);
  if (State::RUNNING == state_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

bool AdapterProcess::Start() {
  std::array<int, CHANNELS> writeEnds{};
  writeEnds.fill(-1);
  for (int channel = 0; channel < CHANNELS; ++channel) {
    int ends[2];
    if (0 != pipe2(ends, O_CLOEXEC)) {
      int error = errno;
      for (int& fd : writeEnds) {
        CloseFd(&fd);
      }
      FailToStart(error);
      return false;
    }
    fds_[channel] = ends[0];
    writeEnds[channel] = ends[1];
  }
  int answer[2];
  if (0 != pipe2(answer, O_CLOEXEC)) {
    int error = errno;
    for (int& fd : writeEnds) {
      CloseFd(&fd);
    }
    FailToStart(error);
    return false;
  }
  answerFd_ = answer[1];
  // Nothing the parent has buffered may be printed twice.
  fflush(stdout);
  fflush(stderr);
  parent_ = getpid();
  clock_gettime(CLOCK_REALTIME, &lostAdapter_.started);
  lostAdapter_.startedTick = MonotonicNanoseconds();
  lostAdapter_.gen2 = GENERATION_2 == job_.adapter.generation;
  pid_ = fork();
  if (0 == pid_) {
    RunChild(writeEnds, answer[0]);
  }
  int error = errno;
  close(answer[0]);
  for (int& fd : writeEnds) {
    CloseFd(&fd);
  }
  if (pid_ < 0) {
    FailToStart(error);
    return false;
  }
  state_ = State::RUNNING;
  return true;
}

void AdapterProcess::RunChild(const std::array<int, CHANNELS>& writeEnds, int answerFd) const {
  // Should the station's process go, nobody would hear of this adapter's
  // end: it is asked to stop, as when the operator's terminal goes.
  prctl(PR_SET_PDEATHSIG, SIGHUP);
  if (getppid() != parent_) {
    raise(SIGHUP);
  }
  for (int fd : fds_) {
    close(fd);
  }
  close(answerFd_);
  DetachConsoleInput();
  SerialRequester requester(job_.adapter.ioBase, writeEnds[REQUEST], answerFd);
  SerialDialogueElsewhere = {&SerialRequester::Ask, &requester};
  dup2(writeEnds[OUTPUT], STDOUT_FILENO);
  dup2(writeEnds[ERRORS], STDERR_FILENO);
  if (ProgressShown()) {
    ProgressSendTo(writeEnds[PROGRESS]);
  }
  // Each line reaches the station as it is printed, so that the lines of a
  // process that dies are not lost with its buffer.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  RecordMilestonesTo(writeEnds[MILESTONES]);
  // The station says once for all its adapters that a stop waits for them.
  LeaveDeferralNoteToOthers();
  std::string result = EncodeResult(RunStationJob(job_));
  fflush(stdout);
  WriteAll(writeEnds[RESULT], result.data(), result.size());
  // No exit handlers and no destructors: they belong to the parent's run.
  _exit(0);
}

void AdapterProcess::FailToStart(int error) {
  for (int& fd : fds_) {
    CloseFd(&fd);
  }
  CloseFd(&answerFd_);
  state_ = State::ENDED;
  Fail(std::string("could not be started: ") + strerror(error));
}

void AdapterProcess::Fail(const std::string& trouble) {
  result_ = AdapterOutcome{};
  result_.status = STATUS_FAILED;
  result_.logWritten = true;
  result_.row = StationFailedRow(job_);
  trouble_ = trouble;
}

void AdapterProcess::Signal(int signalNumber) const {
  if (State::RUNNING == state_) {
    kill(pid_, signalNumber);
  }
}

void AdapterProcess::AddPollFds(std::vector<pollfd>* fds) const {
  for (int fd : fds_) {
    if (fd >= 0) {
      fds->push_back(pollfd{fd, POLLIN, 0});
    }
  }
}

void AdapterProcess::Take(int fd, const LineSink& errorLines) {
  for (int channel = 0; channel < CHANNELS; ++channel) {
    if (fds_[channel] != fd) {
      continue;
    }
    char bytes[READ_CHUNK];
    ssize_t count = read(fd, bytes, sizeof bytes);
    if (count < 0 && (EINTR == errno || EAGAIN == errno)) {
      return;
    }
    if (count <= 0) {
      Close(static_cast<Channel>(channel), errorLines);
    } else {
      Append(static_cast<Channel>(channel), bytes, static_cast<size_t>(count), errorLines);
    }
  }
  bool allClosed = true;
  for (int open : fds_) {
    allClosed = allClosed && open < 0;
  }
  if (allClosed && State::RUNNING == state_) {
    Reap();
  }
}

void AdapterProcess::Append(Channel channel, const char* bytes, size_t count,
                            const LineSink& errorLines) {
  switch (channel) {
    case OUTPUT:
      output_.append(bytes, count);
      break;
    case ERRORS:
      errorPart_.append(bytes, count);
      for (size_t end = errorPart_.find('\n'); std::string::npos != end;
           end = errorPart_.find('\n')) {
        errorLines(std::string_view(errorPart_).substr(0, end + 1));
        errorPart_.erase(0, end + 1);
      }
      break;
    case PROGRESS:
      progressPart_.append(bytes, count);
      for (size_t end = progressPart_.find('\n'); std::string::npos != end;
           end = progressPart_.find('\n')) {
        progressLine_ = progressPart_.substr(0, end);
        progressPart_.erase(0, end + 1);
      }
      break;
    case REQUEST:
      requestBytes_.append(bytes, count);
      TakeRequest();
      break;
    case MILESTONES:
      for (size_t i = 0; i < count; ++i) {
        lostAdapter_.eraseSent = lostAdapter_.eraseSent || MILESTONE_ERASE_SENT == bytes[i];
        lostAdapter_.verified = lostAdapter_.verified || MILESTONE_FLASH_VERIFIED == bytes[i];
      }
      break;
    default: {
      // One byte past the limit is kept, so that the result reads as too long.
      size_t room = RESULT_MESSAGE_LIMIT + 1 - resultBytes_.size();
      resultBytes_.append(bytes, count < room ? count : room);
      break;
    }
  }
}

// A last line of standard error without its line end is passed on with one.
void AdapterProcess::Close(Channel channel, const LineSink& errorLines) {
  CloseFd(&fds_[channel]);
  if (ERRORS == channel && !errorPart_.empty()) {
    errorPart_ += '\n';
    errorLines(errorPart_);
    errorPart_.clear();
  }
}

// A request that does not decode is answered at once as an empty line, so
// that its process does not wait for an answer that never comes.
void AdapterProcess::TakeRequest() {
  size_t length = SerialMessageLength(requestBytes_);
  if (requestBytes_.size() < SERIAL_HEADER_SIZE || (0 != length && requestBytes_.size() < length)) {
    return;
  }
  std::optional<uint16_t> from =
      0 == length ? std::nullopt : DecodeSerialRequest(requestBytes_.substr(0, length));
  requestBytes_.erase(0, 0 == length ? requestBytes_.size() : length);
  if (from && job_.adapter.ioBase == *from) {
    asking_ = true;
  } else {
    Answer(DialogueSerial{});
  }
}

void AdapterProcess::Answer(const DialogueSerial& answer) {
  asking_ = false;
  std::string message = EncodeSerialAnswer(answer);
  WriteAll(answerFd_, message.data(), message.size());
}

// Its process waits for the answer, having sent what it printed before it
// asked: whatever of that is still in the pipes is taken now.
void AdapterProcess::TakeWhatCameBeforeTheRequest(const LineSink& errorLines) {
  for (Channel channel : {OUTPUT, ERRORS}) {
    pollfd ready{fds_[channel], POLLIN, 0};
    while (ready.fd >= 0 && poll(&ready, 1, 0) > 0 && 0 != ready.revents) {
      Take(ready.fd, errorLines);
      ready = pollfd{fds_[channel], POLLIN, 0};
    }
  }
}

std::string AdapterProcess::TakeOutput() {
  std::string taken;
  taken.swap(output_);
  return taken;
}

void AdapterProcess::Reap() {
  CloseFd(&answerFd_);
  asking_ = false;
  int waitStatus = 0;
  while (waitpid(pid_, &waitStatus, 0) < 0 && EINTR == errno) {
  }
  state_ = State::ENDED;
  std::string fault;
  std::optional<AdapterOutcome> outcome = DecodeResult(resultBytes_, &fault);
  if (outcome && job_.adapter.ioBase != outcome->row.ioBase) {
    outcome.reset();
    fault = "the result of another adapter";
  }
  if (outcome) {
    result_ = *outcome;
  } else if (resultBytes_.empty() || !WIFEXITED(waitStatus) || 0 != WEXITSTATUS(waitStatus)) {
    Fail(EndedEarly(waitStatus));
    Lose(waitStatus);
  } else {
    Fail("handed back " + fault);
    Lose(waitStatus);
  }
}

// Its row says what the milestones told of its flash, and names the kept
// image its update left, which may now be the only whole copy of the BIOS.
void AdapterProcess::Lose(int waitStatus) {
  lost_ = true;
  lostAdapter_.signalNumber = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;
  lostAdapter_.exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
  SummaryRow& row = result_.row;
  row.failureCode = FAILURE_PROCESS_DIED;
  row.flashErased = lostAdapter_.eraseSent;
  row.flashVerified = lostAdapter_.verified;
  snprintf(row.keptImage, sizeof row.keptImage, "%s", KeptImageLeft().c_str());
}

std::string AdapterProcess::KeptImageLeft() const {
  struct stat info {};
  bool whole = lostAdapter_.eraseSent && 0 == lstat(job_.updateWorkFile, &info) &&
               S_ISREG(info.st_mode) && info.st_size >= static_cast<off_t>(FLASH_LENGTH);
  return whole ? job_.updateWorkFile : "";
}

}  // namespace station
