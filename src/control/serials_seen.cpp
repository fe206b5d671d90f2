#include "control/serials_seen.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "common/run_log_keys.h"

namespace {

constexpr long long TAIL_BLOCK = 65536;
constexpr long long MOST_TAIL_BYTES = 16 << 20;  // far more than a day of a busy station

std::vector<SeenSerial> Seen;

std::string TextOf(const nlohmann::json& line, const char* key) {
  auto found = line.find(key);
  return line.end() != found && found->is_string() ? found->get<std::string>() : std::string();
}

// One line of the log; false once it is of an earlier day.
bool TakeLogLine(const std::string& text, const std::string& today) {
  nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
  if (!line.is_object()) {
    return true;
  }
  std::string time = TextOf(line, LOG_KEY_TIME);
  if (time.compare(0, today.size(), today) < 0) {
    return false;
  }
  std::string serial = TextOf(line, LOG_KEY_SERIAL_AFTER);
  if (LOG_EVENT_END == TextOf(line, LOG_KEY_EVENT) && !serial.empty()) {
    Seen.insert(Seen.begin(),
                {serial, TextOf(line, LOG_KEY_WHERE), TextOf(line, LOG_KEY_IO_ADDRESS), time});
  }
  return true;
}

}  // namespace

void SerialsSeenReset() { Seen.clear(); }

void SerialsSeenReadLog(int fd, const std::string& today) {
  struct stat info {};
  if (fd < 0 || 0 != fstat(fd, &info) || !S_ISREG(info.st_mode)) {
    return;
  }
  std::string partial;  // the start of a line whose beginning lies further back
  long long end = info.st_size;
  long long stop = end > MOST_TAIL_BYTES ? end - MOST_TAIL_BYTES : 0;
  std::vector<char> block(TAIL_BLOCK);
  while (end > stop) {
    long long start = end - TAIL_BLOCK > stop ? end - TAIL_BLOCK : stop;
    ssize_t got = pread(fd, block.data(), static_cast<size_t>(end - start), start);
    if (got != end - start) {
      return;
    }
    partial.insert(0, block.data(), static_cast<size_t>(got));
    end = start;
    for (size_t newline; std::string::npos != (newline = partial.rfind('\n'));) {
      std::string line = partial.substr(newline + 1);
      partial.resize(newline);
      if (!line.empty() && !TakeLogLine(line, today)) {
        return;
      }
    }
  }
  if (0 == end && !partial.empty()) {
    TakeLogLine(partial, today);
  }
}

void SerialSeen(const SeenSerial& seen) { Seen.push_back(seen); }

const SeenSerial* SerialOnAnotherBoard(const std::string& serial, const std::string& where,
                                       const std::string& ioAddress) {
  for (auto it = Seen.rbegin(); it != Seen.rend(); ++it) {
    if (it->serial == serial && (it->where != where || it->ioAddress != ioAddress)) {
      return &*it;
    }
  }
  return nullptr;
}
