// fwsim's command line: its options, parsed into the board's options and
// what the front end does after the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "sim/board.h"

namespace sim {

struct CommandLine {
  std::string image_path;
  Options options;
  bool report = false;
  bool trace = false;
  bool profile = false;
  std::optional<std::uint16_t> gdb_port;  // serve GDB on 127.0.0.1 at this port
};

// Parses "nmi@N", "systick@N", "busfault@N" or "irqK@N"; nullopt when malformed.
std::optional<Injection> ParseInjection(const std::string& text);

// The command line, or the exit status when there is no run to make (help
// printed, or an error said on standard error).
std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv);

}  // namespace sim
