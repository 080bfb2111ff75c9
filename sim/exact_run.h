// A block run with every instruction hooked: its first run (which times it),
// or one in which something falls that the board must see at its
// instruction. It ends where the engine reaches the next block; the block is
// then timed and its hooks dropped, or kept for good where it touched a
// device, so that its accesses keep their exact count and time.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "sim/block_counter.h"
#include "sim/code_hooks.h"
#include "sim/stops.h"
#include "sim/unicorn_engine.h"

namespace sim {

class ExactRun {
 public:
  ExactRun(uc::Engine& engine, CodeHooks& hooks, BlockCounter& counter)
      : engine_(engine), hooks_(hooks), counter_(counter) {}

  void Start(const ExactRunStop& stop) { run_ = stop; }
  bool under_way() const { return run_.has_value(); }
  // Before the engine starts: every instruction hooked in exact mode and for
  // a run under way; a change of mode translates all code again.
  void Prepare(bool exact_mode);
  // The engine enters a block with every instruction hooked: true when a run
  // under way has reached its next block (the first one entered is its own).
  bool AtNextBlock() {
    if (!run_) return false;
    return std::exchange(entered_, true);
  }
  // The run ends before the block [begin, begin + size).
  void EndBefore(std::uint32_t begin, std::uint32_t size) { next_ = {begin, begin + size}; }
  void DeviceTouched() {
    if (run_) device_touched_ = true;
  }
  // After the engine returned: the block timed, its hooks settled.
  void Finish();

 private:
  uc::Engine& engine_;
  CodeHooks& hooks_;
  BlockCounter& counter_;
  std::optional<ExactRunStop> run_;  // the block of the run under way
  bool entered_ = false;             // it has reached its block
  std::optional<std::pair<std::uint32_t, std::uint32_t>> next_;  // the block it stopped at
  bool device_touched_ = false;                                  // a device was accessed during it
};

}  // namespace sim
