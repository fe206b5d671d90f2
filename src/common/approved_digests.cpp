#include "common/approved_digests.h"

#include <nettle/sha2.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "base/safe_open.h"

namespace {

constexpr size_t DIGEST_DIGITS = 2 * SHA256_DIGEST_SIZE;
constexpr size_t LIST_SIZE_LIMIT = 4 * 1024 * 1024;

std::set<std::string> Approved;
std::string ListFile;
bool Loaded = false;

// "<digest>  <name>" or "<digest> *<name>", as sha256sum writes them; the
// digest is kept in lower case.
bool ParseDigestLine(const std::string& line, std::string* digest) {
  if (line.size() < DIGEST_DIGITS + 2 || ' ' != line[DIGEST_DIGITS] ||
      (' ' != line[DIGEST_DIGITS + 1] && '*' != line[DIGEST_DIGITS + 1])) {
    return false;
  }
  digest->clear();
  for (size_t i = 0; i < DIGEST_DIGITS; ++i) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    if (0 == isxdigit(c)) {
      return false;
    }
    *digest += static_cast<char>(tolower(c));
  }
  return true;
}

bool ReadList(int fd, std::string* text, std::string* why) {
  char chunk[65536];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && EINTR == errno) {
      continue;
    }
    if (got < 0) {
      *why = strerror(errno);
      return false;
    }
    if (0 == got) {
      return true;
    }
    text->append(chunk, static_cast<size_t>(got));
    if (text->size() > LIST_SIZE_LIMIT) {
      *why = "it is larger than any list of digests (4 MiB)";
      return false;
    }
  }
}

bool ParseList(const std::string& text, std::string* why) {
  size_t start = 0;
  for (int lineNumber = 1; start < text.size(); ++lineNumber) {
    size_t end = text.find('\n', start);
    std::string line = text.substr(start, std::string::npos == end ? end : end - start);
    start = std::string::npos == end ? text.size() : end + 1;
    if (!line.empty() && '\r' == line.back()) {
      line.pop_back();
    }
    size_t first = line.find_first_not_of(" \t");
    if (std::string::npos == first || '#' == line[first]) {
      continue;
    }
    std::string digest;
    if (!ParseDigestLine(line, &digest)) {
      *why = "line " + std::to_string(lineNumber) +
             " is not a sha256sum line (64 hexadecimal digits, two spaces, a name)";
      return false;
    }
    Approved.insert(digest);
  }
  return true;
}

}  // namespace

bool LoadApprovedDigests(const char* path, std::string* why) {
  ForgetApprovedDigests();
  SafeFile list = SafeOpen(path, OPEN_READ_BACK);
  if (!list.ok()) {
    *why = list.error().text();
    return false;
  }
  std::string text;
  if (!ReadList(list.fd(), &text, why) || !ParseList(text, why)) {
    ForgetApprovedDigests();
    return false;
  }
  ListFile = path;
  Loaded = true;
  return true;
}

bool ApprovalRequired() { return Loaded; }

const std::string& ApprovedDigestsFile() { return ListFile; }

bool DigestApproved(const std::string& hex) { return Approved.count(hex) != 0; }

std::string HexDigest(const uint8_t* digest, size_t length) {
  std::string hex;
  char pair[3];
  for (size_t i = 0; i < length; ++i) {
    snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string Sha256Hex(const char* bytes, size_t size) {
  sha256_ctx context;
  sha256_init(&context);
  sha256_update(&context, size, reinterpret_cast<const uint8_t*>(bytes));
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  return HexDigest(digest, sizeof digest);
}

void ForgetApprovedDigests() {
  Approved.clear();
  ListFile.clear();
  Loaded = false;
}
