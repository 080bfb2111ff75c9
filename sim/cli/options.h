// fwsim's command line: its options, parsed into the board's options and
// what the front end does after the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "sim/board.h"
#include "sim/cli/terminal.h"

namespace sim {

// The waveform's size at which the run stops unless --vcd-limit says
// otherwise: a print loop fills some 20 MB a second of the host's time.
inline constexpr std::uint64_t kDefaultVcdLimit = std::uint64_t{256} << 20;

struct CommandLine {
  std::string image_path;
  Options options;
  bool report = false;
  bool trace = false;
  bool profile = false;
  std::optional<std::uint16_t> gdb_port;  // serve GDB on 127.0.0.1 at this port
  std::optional<std::string> vcd_path;
  std::uint64_t vcd_limit = kDefaultVcdLimit;  // bytes; 0: none
  TerminalChoice uart0;
  bool realtime = false;
};

// The fastest terminal line fwsim takes.
inline constexpr std::uint32_t kMaxBaud = 100'000'000;

// "115200,8N1": a baud rate in decimal up to kMaxBaud, then data bits (5 to
// 8), parity (N, E, O) and stop bits (1, 2); nullopt when malformed.
std::optional<ReceiverSettings> ParseLineSettings(const std::string& text);

// Reads "nmi@W", "systick@W", "busfault@W" or "irqK@W" into `out`: W an
// instruction count by the rules of tools/command_line.h, or a time with its
// unit (2.5ms, 1200us); K a device interrupt below exc::kIrqCount. Returns
// the reason when refused, an empty string when read.
std::string ParseInjection(const std::string& text, Injection& out);

// The command line, or the exit status when there is no run to make (help
// printed, or an error said on standard error).
std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv);

// Why an output would overwrite the image: --vcd or standard output is the
// same file (device and inode, so a link or another name too); empty when
// none does.
std::string OverwritesInput(const CommandLine& cl);

// Why --until's symbol can never be reached as code (a data object, an odd
// address, outside flash, SRAM and ROM); empty when it can.
std::string NotCode(const Symbol& symbol);

}  // namespace sim
