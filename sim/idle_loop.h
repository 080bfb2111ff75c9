// A branch to itself that something can still take the core out of:
// requested events still to come, or SysTick counting toward an interrupt
// that would be taken there (interrupt-driven firmware waits so). The
// board runs on in it as the device would; since the loop changes nothing,
// its rounds up to the next event are counted at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "sim/block_counter.h"
#include "sim/board_records.h"
#include "sim/core/core.h"
#include "sim/peripherals.h"
#include "sim/requests.h"
#include "sim/time.h"
#include "sim/timekeeper.h"

namespace sim {

class IdleLoop {
 public:
  struct Parts {
    BlockCounter& counter;
    core::Core& core;
    const CoreClock& clock;
    Requests& requests;
    Peripherals& devices;
    Timekeeper& time;
    const Options& options;
  };
  explicit IdleLoop(Parts parts) : p_(parts) {}

  // The core branches to itself at pc: true when the board runs on in the
  // loop (up to the next event; at most `most` rounds at once), false when
  // nothing can end it. `where` names the loop for the events' note, made
  // once each time the core parks there.
  bool RunOn(std::uint32_t pc, std::uint64_t most, const std::function<std::string()>& where);
  // `rounds` of the loop at pc counted at once, the devices brought to now.
  void Repeat(std::uint32_t pc, std::uint64_t rounds);
  // The core left the loop (an exception, a reset, a debugger): the next park is noted afresh.
  void Leave() { waiting_ = false; }

 private:
  std::uint64_t RoundsToNextEvent(std::uint32_t pc) const;
  void Note(const std::string& what);

  Parts p_;
  bool waiting_ = false;               // running on in a loop since the core last left one
  std::optional<std::uint32_t> noted_;  // the loop whose SysTick wait the events note
};

}  // namespace sim
