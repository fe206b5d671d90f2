#include "station/station_run.h"

#include <stdlib.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "adapter/platform.h"
#include "base/stop_request.h"
#include "common/operations.h"
#include "control/run_log.h"
#include "control/run_summary.h"
#include "program_state.h"
#include "run_flags.h"
#include "station/station_dialogue.h"
#include "station/station_job.h"
#include "station/station_process.h"
#include "station/station_progress.h"
#include "station/station_settings.h"

namespace {

using station::AdapterProcess;

// Flags of the operations that write one save file per generation, which one
// adapter at a time may write; left on the command line, they make a dump of
// any letter.
constexpr uint16_t SHARED_FILE_FLAGS = FLAG_SAVE_NVRAM | FLAG_SAVE_FLASH;

bool OperationRunsAtOnce(char operationCode) {
  return OperationOf(operationCode).runsAtOnce && (RunFlags & SHARED_FILE_FLAGS) == 0;
}

class StationRun {
 public:
  explicit StationRun(const std::vector<StationJob>& jobs) {
    for (const StationJob& job : jobs) {
      processes_.push_back(std::make_unique<AdapterProcess>(job));
    }
  }

  uint16_t Run() {
    while (true) {
      PassOnStop();
      while (MayStartMore()) {
        StartNext();
      }
      if (0 == running_) {
        break;
      }
      WaitForProcesses();
      PrintEndedInOrder();
      AnswerInTurn();
      progress_.Show(ProgressLines());
    }
    PrintEndedInOrder();
    progress_.Clear();
    SummaryPrint();
    // What the operator is to do next ends the screen, adapter by adapter.
    SummarySayNextSteps();
    return ExitStatus();
  }

 private:
  bool NoMoreStarts() const { return StopWasRequested() || startsEnded_; }

  bool MayStartMore() const {
    return next_ < processes_.size() && running_ < StationJobLimit() && !NoMoreStarts();
  }

  void StartNext() {
    AdapterProcess& process = *processes_[next_++];
    if (process.Start()) {
      ++running_;
    } else {
      Ended(process);
      // A machine out of processes or descriptors will not start the next one either.
      startsEnded_ = true;
    }
  }

  // Every process started gets the stop the run was asked for, once.
  void PassOnStop() {
    if (!StopWasRequested() || stopPassedOn_) {
      return;
    }
    stopPassedOn_ = true;
    for (const auto& process : processes_) {
      process->Signal(StopSignalNumber());
    }
    SayStopWaits();
  }

  // One line for the run, naming the adapters still at work: each finishes
  // the pass it is in, as a run in sequence does.
  void SayStopWaits() {
    std::string running;
    int count = 0;
    for (const auto& process : processes_) {
      if (AdapterProcess::State::RUNNING == process->state()) {
        char address[8];
        snprintf(address, sizeof address, "%s%04X", 0 == count++ ? "" : ", ", process->ioBase());
        running += address;
      }
    }
    if (0 == count) {
      return;
    }
    char line[160 + 6 * MAX_ADAPTERS];
    snprintf(line, sizeof line,
             "\ntxpflash: stop requested; %s at %s %s the pass %s in first, since stopping "
             "half-way would leave %s unusable\n",
             1 == count ? "the adapter" : "the adapters", running.c_str(),
             1 == count ? "finishes" : "finish", 1 == count ? "it is" : "they are",
             1 == count ? "it" : "them");
    PassErrorLine(line);
  }

  // Until the stop is passed on, a stop signal ends the wait at once, even
  // one that came just before it began; after that the processes are waited
  // for as they finish. The wait ends early only for a progress block that
  // is due to be drawn.
  void WaitForProcesses() {
    std::vector<pollfd> fds;
    for (const auto& process : processes_) {
      if (AdapterProcess::State::RUNNING == process->state()) {
        process->AddPollFds(&fds);
      }
    }
    int timeout = progress_.MillisecondsToNextDraw();
    bool waited = stopPassedOn_ ? poll(fds.data(), fds.size(), timeout) >= 0
                                : WaitForInputsUnlessStopped(fds.data(), fds.size(), timeout);
    if (!waited) {
      return;  // a signal: the loop passes the stop on
    }
    for (const pollfd& ready : fds) {
      if (0 != ready.revents) {
        TakeFrom(ready.fd);
      }
    }
  }

  void TakeFrom(int fd) {
    for (const auto& process : processes_) {
      if (AdapterProcess::State::RUNNING != process->state()) {
        continue;
      }
      const AdapterProcess* from = process.get();
      process->Take(fd, [this, from](std::string_view line) { PassLineOf(from, line); });
      if (AdapterProcess::State::ENDED == process->state()) {
        --running_;
        Ended(*process);
      }
    }
  }

  void Ended(const AdapterProcess& process) {
    SummaryAdapterEnded(process.result().row);
    if (!process.trouble().empty()) {
      char line[160];
      snprintf(line, sizeof line, "txpflash: the process of the adapter at I/O address %04X %s\n",
               process.ioBase(), process.trouble().c_str());
      PassErrorLine(line);
    }
    // The end line its process did not write; one that cannot be written
    // either starts no further adapter.
    bool logWritten = process.result().logWritten;
    if (process.lost()) {
      logWritten = RunLogEndOfLostAdapter(process.result().row, process.lostAdapter());
    }
    // As in a run in sequence, an adapter programmed without its line in the
    // log is the last one started.
    startsEnded_ = startsEnded_ || !logWritten;
  }

  // A line about the whole run comes from every adapter's process alike, its
  // reason in each one's words (a log that can no longer be written, full or
  // past its size limit): the operator reads it once.
  void PassLineOf(const AdapterProcess* from, std::string_view line) {
    constexpr std::string_view RUN_ENDS = "; no further adapter is started\n";
    std::string_view key = line.ends_with(RUN_ENDS) ? RUN_ENDS : line;
    if ("\n" != line) {
      auto [passed, first] = linesPassed_.emplace(std::string(key), from);
      if (!first && passed->second != from) {
        return;
      }
    }
    PassErrorLine(line);
  }

  void PassErrorLine(std::string_view line) {
    progress_.Clear();
    fflush(stdout);
    fwrite(line.data(), 1, line.size(), stderr);
    fflush(stderr);
  }

  // An adapter that will never start has nothing to print.
  void PrintEndedInOrder() {
    bool noMoreStarts = NoMoreStarts();
    while (printed_ < processes_.size()) {
      AdapterProcess& process = *processes_[printed_];
      if (AdapterProcess::State::ENDED == process.state()) {
        PrintOutputOf(&process);
      } else if (AdapterProcess::State::RUNNING == process.state() || !noMoreStarts) {
        return;
      }
      ++printed_;
    }
  }

  void PrintOutputOf(AdapterProcess* process) {
    progress_.Clear();
    std::string output = process->TakeOutput();
    fwrite(output.data(), 1, output.size(), stdout);
    fflush(stdout);
  }

  // The serial number an adapter's process asks for is asked once the
  // adapters before it have printed all they had, and after what it printed
  // itself: standard output is then that of a run in sequence. One prompt
  // at a time; the others' output waits, gathered, meanwhile.
  void AnswerInTurn() {
    if (printed_ >= processes_.size()) {
      return;
    }
    AdapterProcess& process = *processes_[printed_];
    if (AdapterProcess::State::RUNNING != process.state() || !process.asking()) {
      return;
    }
    process.TakeWhatCameBeforeTheRequest(
        [this, &process](std::string_view line) { PassLineOf(&process, line); });
    if (AdapterProcess::State::RUNNING != process.state()) {
      return;
    }
    PrintOutputOf(&process);
    process.Answer(AskSerialNumberOf(process.adapter()));
  }

  std::vector<std::string> ProgressLines() const {
    std::vector<std::string> lines;
    for (const auto& process : processes_) {
      if (AdapterProcess::State::RUNNING != process->state()) {
        continue;
      }
      if (process->progressLine().empty()) {
        char line[32];
        snprintf(line, sizeof line, "%04X: started", process->ioBase());
        lines.emplace_back(line);
      } else {
        lines.push_back(process->progressLine());
      }
    }
    return lines;
  }

  uint16_t ExitStatus() const {
    for (const auto& process : processes_) {
      if (AdapterProcess::State::ENDED == process->state() &&
          STATUS_OK != process->result().status) {
        return process->result().status;
      }
    }
    return STATUS_OK;
  }

  std::vector<std::unique_ptr<AdapterProcess>> processes_;
  std::map<std::string, const AdapterProcess*> linesPassed_;  // and who passed each first
  station::StationProgress progress_;
  size_t next_ = 0;
  size_t printed_ = 0;
  int running_ = 0;
  bool startsEnded_ = false;
  bool stopPassedOn_ = false;
};

}  // namespace

bool StationRunApplies() {
  return StationJobLimit() > 1 && AdapterCount > 1 && OperationRunsAtOnce(OperationCode) &&
         !StationTraceRequested();
}

uint16_t RunStation() {
  std::vector<StationJob> jobs;
  for (uint16_t i = 0; i < AdapterCount; ++i) {
    jobs.push_back(MakeStationJob(AdapterTable[i]));
  }
  status = AskSerialNumbers(&jobs);
  if (STATUS_OK != status) {
    return status;
  }
  // Each adapter's process opens the platform for itself, its lock with it;
  // held here, that lock would keep them all waiting.
  PlatformClose();
  SummaryBegin(AdapterTable, AdapterCount);
  StationRun run(jobs);
  status = run.Run();
  return status;
}
