// The serial numbers a station has already put on its boards: those typed or
// logged by this run, and those its run log shows for today, read back from
// the log's end (so that a year's log costs no more than a day's). A number
// typed for one slot that another slot already shows is a number typed twice.
#pragma once

#include <string>

struct SeenSerial {
  std::string serial;     // as the log writes it: "n45001"
  std::string where;      // the machine directory or PCI location
  std::string ioAddress;  // four hexadecimal digits
  std::string time;       // when it was seen, ISO 8601 in UTC
};

// Forgets what was seen, before a run.
void SerialsSeenReset();
// Reads the end lines of the log open at fd (read only) back from its end,
// for as long as they are of the day today ("2026-12-24").
void SerialsSeenReadLog(int fd, const std::string& today);
void SerialSeen(const SeenSerial& seen);
// The latest place other than where and ioAddress that shows serial; null
// when there is none.
const SeenSerial* SerialOnAnotherBoard(const std::string& serial, const std::string& where,
                                       const std::string& ioAddress);
