// fwsim's exit status for each way a run ends, with the text of its help.
#pragma once

#include <optional>
#include <string>

#include "sim/board.h"
#include "tools/command_line.h"

namespace sim {

// The status that no run outcome gives, as sysexits.h numbers it.
inline constexpr int kExitBadImageOrUsage = cmdline::kExitUsage;  // 64, EX_USAGE

struct ExitStatus {
  std::optional<Outcome> outcome;  // empty: no run outcome (bad image or usage)
  int code;
  const char* meaning;
};

inline constexpr ExitStatus kExitStatuses[] = {
    {Outcome::ParkedAfterMain, 0, "parked in abort's loop after main returned"},
    {Outcome::ParkedInHandler, 1, "parked in an exception handler"},
    {Outcome::LockedUp, 2, "locked up (a fault while HardFault or NMI was active)"},
    {Outcome::LimitReached, 3, "instruction limit reached"},
    {Outcome::UntilReached, 4, "stopped at the --until symbol"},
    {Outcome::ModelStopped, 5, "stopped: the image used something the board does not model"},
    {Outcome::ParkedElsewhere, 6, "parked in thread mode, not after main returned"},
    {Outcome::KilledByDebugger, 7, "killed by the GDB client (--gdb)"},
    {Outcome::Asleep, 8, "asleep with no wake-up source (wfi or wfe that nothing can end)"},
    {std::nullopt, kExitBadImageOrUsage, "bad image or usage: one line on standard error names the file or the "
                                         "option and the reason"},
};

constexpr int ExitCodeOf(std::optional<Outcome> o) {
  for (const ExitStatus& s : kExitStatuses)
    if (s.outcome == o) return s.code;
  return kExitBadImageOrUsage;
}
constexpr int ExitCode(Outcome o) { return ExitCodeOf(o); }

inline constexpr int kExitParkedAfterMain = ExitCodeOf(Outcome::ParkedAfterMain);
inline constexpr int kExitParkedInHandler = ExitCodeOf(Outcome::ParkedInHandler);
inline constexpr int kExitLockedUp = ExitCodeOf(Outcome::LockedUp);
inline constexpr int kExitLimitReached = ExitCodeOf(Outcome::LimitReached);
inline constexpr int kExitUntilReached = ExitCodeOf(Outcome::UntilReached);
inline constexpr int kExitModelStopped = ExitCodeOf(Outcome::ModelStopped);
inline constexpr int kExitParkedElsewhere = ExitCodeOf(Outcome::ParkedElsewhere);
inline constexpr int kExitKilledByDebugger = ExitCodeOf(Outcome::KilledByDebugger);
inline constexpr int kExitAsleep = ExitCodeOf(Outcome::Asleep);

// "Exit status:" and a line for each status, for the help text.
std::string ExitStatusHelp();

}  // namespace sim
