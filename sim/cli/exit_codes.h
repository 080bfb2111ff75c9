// fwsim's exit status for each way a run ends, with the text of its help.
#pragma once

#include <optional>
#include <string>

#include "sim/board.h"

namespace sim {

struct ExitStatus {
  std::optional<Outcome> outcome;  // empty: the image or the command line was bad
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
    {std::nullopt, 64, "bad image or usage"},
};

constexpr int ExitCodeOf(std::optional<Outcome> o) {
  for (const ExitStatus& s : kExitStatuses)
    if (s.outcome == o) return s.code;
  return 64;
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
inline constexpr int kExitBadImageOrUsage = ExitCodeOf(std::nullopt);

// "Exit status:" and a line for each status, for the help text.
std::string ExitStatusHelp();

}  // namespace sim
