// How a run of the board ends, and fwsim's exit status for each way, with
// the text of its help: one table.
#pragma once

#include <optional>
#include <string>

#include "tools/exit_status.h"

namespace sim {

enum class Outcome {
  ParkedAfterMain,   // in abort's loop after main returned
  ParkedInHandler,   // in the loop of an exception handler
  ParkedElsewhere,   // a branch to itself in thread mode, not after main
  LockedUp,          // a fault while HardFault (or NMI) was active
  Asleep,            // wfi or wfe with nothing that can ever wake the core
  LimitReached,
  UntilReached,
  ModelStopped,      // the image used something the board does not model
  KilledByDebugger,  // a GDB client's kill: the run stops where it is
  Interrupted,       // SIGINT, SIGTERM or SIGHUP: the run stops where it is
  Exited,            // the image's semihosting SYS_EXIT (--semihosting)
};
inline std::string Describe(Outcome o) {
  switch (o) {
    case Outcome::ParkedAfterMain: return "parked after main returned";
    case Outcome::ParkedInHandler: return "parked in an exception handler";
    case Outcome::ParkedElsewhere: return "parked in thread mode";
    case Outcome::LockedUp: return "locked up";
    case Outcome::Asleep: return "asleep with no wake-up source";
    case Outcome::LimitReached: return "instruction limit reached";
    case Outcome::UntilReached: return "stopped at the requested symbol";
    case Outcome::ModelStopped: return "stopped: outside the board model";
    case Outcome::KilledByDebugger: return "killed by the debugger";
    case Outcome::Interrupted: return "interrupted";
    case Outcome::Exited: return "exited by semihosting";
  }
  return "?";
}

// The statuses that no run outcome gives, as sysexits.h numbers them.
inline constexpr int kExitBadImageOrUsage = sysexit::kUsage;  // 64, EX_USAGE
inline constexpr int kExitOutputFailed = sysexit::kIoError;   // 74, EX_IOERR
inline constexpr int kExitInternalFailure = sysexit::kSoftware;  // 70, EX_SOFTWARE
// Ended by a signal: 128 plus its number, as a shell reports a program the
// signal killed.
inline constexpr int kExitBySignal = 128;
inline constexpr int kExitInterruptedSighup = kExitBySignal + 1;    // SIGHUP
inline constexpr int kExitInterruptedSigint = kExitBySignal + 2;    // SIGINT
inline constexpr int kExitInterruptedSigterm = kExitBySignal + 15;  // SIGTERM
// Under --check=error, a run that broke a device rule, however it ended.
inline constexpr int kExitRuleBroken = 9;

// The image's own exit status stands for the outcome's (its row shows "N").
inline constexpr int kExitImageStatus = -1;

struct ExitStatus {
  std::optional<Outcome> outcome;  // empty: no run outcome (bad image or usage, an output or fwsim failed)
  int code;                        // or kExitImageStatus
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
    {Outcome::Exited, kExitImageStatus, "the image's own exit status, by semihosting (--semihosting), as QEMU "
                                        "gives it: SYS_EXIT_EXTENDED's code for an application exit (the host "
                                        "keeps its low 8 bits), 0 for SYS_EXIT's, 1 for any other reason; it "
                                        "may equal a status above"},
    {std::nullopt, kExitRuleBroken, "--check=error: the image broke a device rule (each named on standard error), "
                                    "however the run ended"},
    {std::nullopt, kExitBadImageOrUsage, "bad image or usage: one line on standard error names the file or the "
                                         "option and the reason"},
    {std::nullopt, kExitInternalFailure, "internal failure: fwsim itself could not go on (the emulator could not "
                                         "start, memory ran out); one line on standard error says what failed"},
    {std::nullopt, kExitOutputFailed, "standard output or an output file (--vcd, the --uart0 terminal, --itm, "
                                      "--report-json) could not be written, a tcp terminal's client left, or "
                                      "the waveform reached --vcd-limit: the run ends there, one line on "
                                      "standard error says why"},
    {Outcome::Interrupted, kExitInterruptedSigint, "interrupted by SIGINT (Ctrl-C): the run stops where it is, the "
                                                   "waveform is finished and the report printed"},
    {Outcome::Interrupted, kExitInterruptedSigterm, "ended by SIGTERM, as by SIGINT"},
    {Outcome::Interrupted, kExitInterruptedSighup, "ended by SIGHUP (its terminal closed), as by SIGINT"},
};

constexpr int ExitCodeOf(std::optional<Outcome> o) {
  if (!o) return kExitBadImageOrUsage;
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
static_assert(ExitCodeOf(Outcome::Interrupted) == kExitInterruptedSigint);

}  // namespace sim
