/*
 * Folds log events into runs, one per operation on an adapter, and derives the report's tables
 * from them. BuildReport drives it: PairEvents joins begin and end events, the runs are sorted,
 * and only then are the tables filled. That order matters because the last results and the
 * duplicates hold indexes into runs, which a later sort or removal would turn to other runs.
 */
#include "tools/txpflash-report/station_report.h"

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

namespace txpreport {
namespace {

// The result stays at its default, CUT, until EndRun changes it, so a begin without an end needs
// no further handling. PairEvents also passes end events that stand alone, and then the start data
// come from the end event.
AdapterRun RunOfBegin(const LogEvent& begin) {
  AdapterRun run;
  run.runId = begin.runId;
  run.host = begin.host;
  run.where = begin.where;
  run.ioAddress = begin.ioAddress;
  run.operation = begin.operation;
  run.time = begin.time;
  run.epochSeconds = begin.epochSeconds;
  run.file = begin.file;
  run.line = begin.line;
  return run;
}

void EndRun(const LogEvent& end, AdapterRun* run) {
  run->result = end.failed ? Result::FAILED : Result::DONE;
  run->failureCode = end.failureCode;
  run->durationSeconds = end.durationSeconds;
  run->serialAfter = end.serialAfter;
  run->serialTyped = end.serialTyped;
  // The number read back afterwards wins over the typed one, and the number held before is the
  // last resort, so a run that neither typed nor read back a serial is still listed under the old
  // one.
  run->serial = end.serialAfter   ? end.serialAfter
                : end.serialTyped ? end.serialTyped
                                  : end.serialBefore;
  run->biosVersionAfter = end.biosVersionAfter;
  run->imageSha256 = end.imageSha256;
  run->imageNames = end.imageNames;
  // The begin event's host and place take precedence; the end event only fills gaps.
  if (run->host.empty()) {
    run->host = end.host;
  }
  if (run->where.empty()) {
    run->where = end.where;
  }
  // The run now points to its end line. Only a cut run keeps the place of its begin line, which
  // the table of cut runs prints.
  run->file = end.file;
  run->line = end.line;
}

// Begin lines wait for the end line of the same run and I/O address; a begin
// that never meets its end is a cut adapter, as is one that a second begin of
// the same adapter and run overtakes.
std::vector<AdapterRun> PairEvents(const std::vector<LogEvent>& events) {
  std::vector<AdapterRun> runs;
  // Holds indexes instead of pointers, because push_back may move the runs in memory.
  std::map<std::pair<std::string, std::string>, size_t> waiting;
  for (const LogEvent& event : events) {
    std::pair<std::string, std::string> key{event.runId, event.ioAddress};
    if (EventKind::BEGIN == event.kind) {
      // The size before push_back is the index the new run will get. An earlier begin with the
      // same key loses its entry here and so stays cut.
      waiting[key] = runs.size();
      runs.push_back(RunOfBegin(event));
      continue;
    }
    // An end event with ownBegin set never takes a waiting begin; it becomes a run of its own,
    // like one whose key isn't found.
    auto begun = event.ownBegin ? waiting.end() : waiting.find(key);
    if (waiting.end() == begun) {
      runs.push_back(RunOfBegin(event));
      EndRun(event, &runs.back());
    } else {
      EndRun(event, &runs[begun->second]);
      // Without this, a second end event with the same key would overwrite the finished run
      // instead of adding another.
      waiting.erase(begun);
    }
  }
  return runs;
}

// The day is cut from the time as logged, so no time zone conversion can shift it; epochSeconds
// only tells whether the time was readable.
std::string DayOf(const AdapterRun& run) {
  return run.epochSeconds ? run.time.substr(0, 10) : "unknown";
}

// Each run raises begun and exactly one other count, so 5 begun may be 3 done, 1 failed and 1 cut.
void Count(const AdapterRun& run, DayCounts* counts) {
  ++counts->begun;
  switch (run.result) {
    case Result::DONE:
      ++counts->done;
      break;
    case Result::FAILED:
      ++counts->failedByCode[run.failureCode];
      break;
    case Result::CUT:
      ++counts->cut;
      break;
  }
}

void FindSerialsOnTwoAdapters(StationReport* report) {
  std::map<std::pair<std::string, std::string>, std::vector<size_t>> bySerialInRun;
  for (size_t i = 0; i < report->runs.size(); ++i) {
    const AdapterRun& run = report->runs[i];
    // Runs without an id are skipped, since an empty id would lump unrelated runs together.
    if (!run.runId.empty() && run.serialAfter) {
      bySerialInRun[{*run.serialAfter, run.runId}].push_back(i);
    }
  }
  for (const auto& [key, indexes] : bySerialInRun) {
    std::set<std::string> adapters;
    for (size_t i : indexes) {
      adapters.insert(AdapterName(report->runs[i]));
    }
    // Adapters are counted by name, so a repeat on the same slot is no duplicate. Three runs on
    // two slots read "written to 2 adapters" and list all three.
    if (adapters.size() > 1) {
      report->duplicates.push_back(
          {key.first,
           "written to " + std::to_string(adapters.size()) + " adapters in run " + key.second,
           indexes});
    }
  }
}

// Counts across all runs whatever their result or adapter, so typing a number again for a retry
// counts as a second time.
void FindSerialsTypedTwice(StationReport* report) {
  std::map<std::string, std::vector<size_t>> byTyped;
  for (size_t i = 0; i < report->runs.size(); ++i) {
    if (report->runs[i].serialTyped) {
      byTyped[*report->runs[i].serialTyped].push_back(i);
    }
  }
  for (const auto& [serial, indexes] : byTyped) {
    if (indexes.size() > 1) {
      report->duplicates.push_back(
          {serial, "typed " + std::to_string(indexes.size()) + " times", indexes});
    }
  }
}

void GatherImages(StationReport* report) {
  std::map<std::string, ImageUse> bySha;
  for (const AdapterRun& run : report->runs) {
    if (!run.imageSha256) {
      continue;
    }
    ImageUse& use = bySha[*run.imageSha256];
    use.sha256 = *run.imageSha256;
    ++use.adapters;
    if (Result::DONE == run.result) {
      ++use.done;
      // Versions come from successful runs only, whereas file names below come from failed ones
      // too. Both lists keep the order of first appearance.
      if (run.biosVersionAfter &&
          use.versions.end() ==
              std::find(use.versions.begin(), use.versions.end(), *run.biosVersionAfter)) {
        use.versions.push_back(*run.biosVersionAfter);
      }
    }
    for (const std::string& name : run.imageNames) {
      if (use.names.end() == std::find(use.names.begin(), use.names.end(), name)) {
        use.names.push_back(name);
      }
    }
  }
  for (auto& [sha, use] : bySha) {
    report->images.push_back(std::move(use));
  }
  // The map delivered the images by checksum, and the stable sort keeps that order among equally
  // used ones.
  std::stable_sort(report->images.begin(), report->images.end(),
                   [](const ImageUse& a, const ImageUse& b) { return a.adapters > b.adapters; });
}

}  // namespace

size_t DayCounts::Failed() const {
  size_t failed = 0;
  for (const auto& [code, count] : failedByCode) {
    failed += count;
  }
  return failed;
}

const char* ResultName(Result result) {
  switch (result) {
    case Result::DONE:
      return "done";
    case Result::FAILED:
      return "FAILED";
    case Result::CUT:
      return "cut";
  }
  return "";
}

StationReport BuildReport(const std::vector<std::string>& logs, LogContents contents) {
  StationReport report;
  report.logs = logs;
  report.lines = contents.lines;
  report.malformed = std::move(contents.malformed);
  report.runs = PairEvents(contents.events);
  // Runs without a readable time go last, in the order they were read.
  std::stable_sort(
      report.runs.begin(), report.runs.end(), [](const AdapterRun& a, const AdapterRun& b) {
        // Two runs without a time compare as equal both ways, which the sort requires and which
        // keeps their reading order.
        return a.epochSeconds.has_value() && (!b.epochSeconds || *a.epochSeconds < *b.epochSeconds);
      });
  for (size_t i = 0; i < report.runs.size(); ++i) {
    const AdapterRun& run = report.runs[i];
    Count(run, &report.days[DayOf(run)]);
    Count(run, &report.total);
    // A later index replaces an earlier one. Runs without a readable time sort last, so they take
    // precedence over dated runs of the same serial.
    if (run.serial) {
      report.lastBySerial[*run.serial] = i;  // the runs are in start order
    }
  }
  FindSerialsOnTwoAdapters(&report);
  FindSerialsTypedTwice(&report);
  GatherImages(&report);
  return report;
}

std::string Joined(const std::vector<std::string>& values) {
  std::string joined;
  for (const std::string& value : values) {
    joined += (joined.empty() ? "" : ", ") + value;
  }
  return joined.empty() ? "-" : joined;
}

// FindSerialsOnTwoAdapters also uses this text to tell adapters apart, so dropping a part from it
// would merge slots there.
std::string AdapterName(const AdapterRun& run) {
  return run.host + " " + run.where + " " + run.ioAddress;
}

}  // namespace txpreport
