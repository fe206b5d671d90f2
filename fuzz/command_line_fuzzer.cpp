// The command-line parser on any arguments. Input: the arguments, each ended
// by a NUL byte (the last one need not be).
#include <cstring>
#include <string>
#include <vector>

#include "control/command_line.h"
#include "fuzz_support.h"
#include "program_state.h"

namespace {

constexpr size_t MAX_ARGUMENTS = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetProgramState();
  std::string_view text = txpfuzz::AsText(data, size);
  std::vector<std::string> arguments;
  // Bytes "a\0b\0" give the arguments "a" and "b": a closing NUL adds no empty argument, but two
  // NULs in a row do. Input past the 64th argument is dropped.
  while (!text.empty() && arguments.size() < MAX_ARGUMENTS) {
    size_t end = text.find('\0');
    arguments.emplace_back(text.substr(0, end));
    text = std::string_view::npos == end ? std::string_view() : text.substr(end + 1);
  }
  // Pointers are taken only once the vector has stopped growing, since a reallocation would move
  // the strings and leave earlier pointers dangling.
  std::vector<char*> pointers;
  for (std::string& argument : arguments) {
    pointers.push_back(argument.data());
  }
  pointers.push_back(nullptr);
  int result = ParseCommandLine(static_cast<int>(arguments.size()), pointers.data());
  if (PARSE_CONTINUE != result && PARSE_HELP_SHOWN != result && PARSE_ERROR != result) {
    txpfuzz::Finding("ParseCommandLine returned " + std::to_string(result));
  }
  // strnlen returns the limit when it meets no NUL, so a name of FILE_NAME_SIZE - 1 characters
  // still passes.
  if (strnlen(ValueFileName, FILE_NAME_SIZE) >= FILE_NAME_SIZE ||
      strnlen(RomFileNameGen1, FILE_NAME_SIZE) >= FILE_NAME_SIZE) {
    txpfuzz::Finding("a file name left without its terminator");
  }
  return 0;
}
