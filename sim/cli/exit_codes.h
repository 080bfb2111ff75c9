// The exit status of fwsim for each way a run ends.
#pragma once

#include "sim/board.h"

namespace sim {

inline constexpr int kExitParkedAfterMain = 0;
inline constexpr int kExitParkedInHandler = 1;
inline constexpr int kExitLockedUp = 2;
inline constexpr int kExitLimitReached = 3;
inline constexpr int kExitUntilReached = 4;
inline constexpr int kExitModelStopped = 5;
inline constexpr int kExitParkedElsewhere = 6;
inline constexpr int kExitBadImageOrUsage = 64;

constexpr int ExitCode(Outcome o) {
  switch (o) {
    case Outcome::ParkedAfterMain: return kExitParkedAfterMain;
    case Outcome::ParkedInHandler: return kExitParkedInHandler;
    case Outcome::LockedUp: return kExitLockedUp;
    case Outcome::LimitReached: return kExitLimitReached;
    case Outcome::UntilReached: return kExitUntilReached;
    case Outcome::ModelStopped: return kExitModelStopped;
    case Outcome::ParkedElsewhere: return kExitParkedElsewhere;
  }
  return kExitBadImageOrUsage;
}

}  // namespace sim
