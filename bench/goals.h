// The image's three footprint goals, the figures it has reached, and how the
// instructions outside the clock waits are counted.
//
// A goal is where the image should get to; a reached figure is what it does
// today. bench/run prints both beside the measured figure; the bound tests
// (bounds_test.cpp) assert the reached figures, so that a change that makes
// the image bigger or slower fails there and must lower a figure elsewhere
// or raise the bound on purpose.
#pragma once

#include <cstdint>
#include <string>

#include "sim/profile.h"

namespace bench {

struct Goal {
  const char* what;
  std::uint64_t goal;     // where the image should get to
  std::uint64_t reached;  // the bound tests hold the image to this
};

inline constexpr Goal kFlashGoal = {"flash bytes", 2500, 2499};
inline constexpr Goal kInstructionGoal = {"instructions outside the clock waits", 3000, 2891};
inline constexpr Goal kStackGoal = {"stack high-water mark, bytes", 128, 128};

// The simulator's speed: fwsim's board with everything it counts (the cycle
// model, the stack's low-water mark, the limits) against the bare emulator
// on the same code, as sim_speed measures it (the median of its runs).
inline constexpr double kSimulatorSpeedGoal = 0.70;

// The clock set-up polls its status bits in this one function, for the
// oscillator and for the PLL. How long a wait lasts is the board's business
// (its lock times), so the image's own cost is counted without it.
inline constexpr const char* kClockWaitFunction = "SysCtlWaitForStatus";

// Instructions inside the clock-wait helper, entry and return included, over
// the whole run.
inline std::uint64_t ClockWaitInstructions(const sim::Profiler& profiler) {
  std::uint64_t n = 0;
  for (const std::uint64_t cost : profiler.CallCosts(kClockWaitFunction)) n += cost;
  return n;
}

}  // namespace bench
