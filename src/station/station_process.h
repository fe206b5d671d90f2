// One adapter's process in a station run, as the parent sees it: forked with
// its job, its standard output gathered whole, its standard error passed on a
// whole line at a time, its latest progress line kept, and its result read
// when it ends. A process that ends without handing back a whole result
// (killed, crashed) or hands back one that does not decode has failed.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "control/run_log.h"
#include "station/station_job.h"

namespace station {

class AdapterProcess {
 public:
  enum class State { WAITING, RUNNING, ENDED };
  using LineSink = std::function<void(std::string_view line)>;

  explicit AdapterProcess(const StationJob& job) : job_(job) {}
  ~AdapterProcess();
  AdapterProcess(const AdapterProcess&) = delete;
  AdapterProcess& operator=(const AdapterProcess&) = delete;

  // Forks the adapter's process. False when it could not be started: it has
  // then ended, failed, with the reason as its result.
  bool Start();
  void Signal(int signalNumber) const;

  // The descriptors to wait on while it runs.
  void AddPollFds(std::vector<pollfd>* fds) const;
  // Takes what the descriptor has to give; each whole line of standard error
  // goes to errorLines. Once every descriptor has closed the process is reaped
  // and has ended.
  void Take(int fd, const LineSink& errorLines);

  // Its process waits for the serial number it asked for (its NOVRAM was
  // bad), which Answer hands back; an answer not given ends as an empty line.
  bool asking() const { return asking_; }
  void Answer(const DialogueSerial& answer);
  // What its process printed and sent before it asked, taken from the pipes.
  void TakeWhatCameBeforeTheRequest(const LineSink& errorLines);
  // Its standard output gathered so far, which is then printed.
  std::string TakeOutput();
  const AdapterRecord& adapter() const { return job_.adapter; }

  State state() const { return state_; }
  uint16_t ioBase() const { return job_.adapter.ioBase; }
  const std::string& output() const { return output_; }
  const std::string& progressLine() const { return progressLine_; }
  const AdapterOutcome& result() const { return result_; }
  // Why the process handed back no result (it could not be started, or it
  // died); empty when it did.
  const std::string& trouble() const { return trouble_; }
  // It ended without handing back its result (killed, crashed): what is
  // known of its adapter then, for the end line the station writes for it.
  bool lost() const { return lost_; }
  const LostAdapter& lostAdapter() const { return lostAdapter_; }

 private:
  enum Channel { OUTPUT, ERRORS, PROGRESS, MILESTONES, REQUEST, RESULT, CHANNELS };

  [[noreturn]] void RunChild(const std::array<int, CHANNELS>& writeEnds, int answerFd) const;
  void TakeRequest();
  void Append(Channel channel, const char* bytes, size_t count, const LineSink& errorLines);
  void Close(Channel channel, const LineSink& errorLines);
  void Reap();
  void FailToStart(int error);
  void Fail(const std::string& trouble);
  void Lose(int waitStatus);
  std::string KeptImageLeft() const;

  StationJob job_;
  State state_ = State::WAITING;
  pid_t parent_ = -1;
  pid_t pid_ = -1;
  std::array<int, CHANNELS> fds_{-1, -1, -1, -1, -1, -1};
  int answerFd_ = -1;         // the write end of the pipe its answers go through
  std::string requestBytes_;  // a request as far as it came
  bool asking_ = false;
  std::string output_;
  std::string errorPart_;     // a line of standard error not yet ended
  std::string progressPart_;  // a progress line not yet ended
  std::string progressLine_;
  AdapterOutcome result_{};
  std::string trouble_;
  std::string resultBytes_;  // the encoded result, as far as it came
  bool lost_ = false;
  LostAdapter lostAdapter_{};  // its milestones as they come, then how it ended
};

}  // namespace station
