// What the terminal types on UART0's line for a test or a script: --type
// TEXT@TIME and --uart0-input FILE@TIME, and a live terminal's keys.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/board_records.h"

namespace sim {

// "TEXT@TIME" or "TEXT": TEXT with the escapes \r \n \t \\ \xHH, from TIME
// (a time with its unit, tools' rules) or, without it, from the moment the
// console is up (kWhenReady). The last '@' followed by a time splits.
// nullopt when an escape is malformed or the text is empty.
std::optional<TypedText> ParseTyped(const std::string& text);

// "FILE@TIME" or "FILE": the name and when its bytes start.
struct InputFile {
  std::string path;
  Time at = kWhenReady;
};
InputFile ParseInputFile(const std::string& text);

// Polls the descriptors for typed bytes, waiting up to `timeout_ms`; a
// descriptor at its end (or hung up) is dropped. False once none is left.
bool PollKeys(std::vector<int>& fds, int timeout_ms, std::string& typed);

}  // namespace sim
