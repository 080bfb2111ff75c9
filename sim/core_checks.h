// What the core decides about an instruction that the emulator does not:
// before it runs, an exception that became due (masks written, an event),
// EPSR.T, FP access and a new FP context, the alignment it requires, CCR's
// trap on a division by 0; after it ran, sleep and the local exclusive
// monitor. It keeps what the last instruction left to be looked at next.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "sim/block_counter.h"
#include "sim/core/core.h"
#include "sim/engine_access.h"
#include "sim/instruction_facts.h"
#include "sim/stops.h"
#include "sim/unicorn_engine.h"

namespace sim {

class CoreChecks {
 public:
  CoreChecks(uc::Engine& engine, core::Core& core, EngineAccess& access, const BlockCounter& counter)
      : engine_(engine), core_(core), access_(access), counter_(counter) {}

  // At reset: nothing written, the monitor clear.
  void Reset();
  // Before the instruction at pc runs: the stop to make instead, if any.
  // Inside an IT block a due exception waits for the block's end.
  std::optional<PendingStop> Before(std::uint32_t pc, const InstructionFacts& facts);
  // After it was counted: the stop it asks for (sleep, a store-exclusive that fails).
  std::optional<PendingStop> After(std::uint32_t pc, std::uint32_t size, const InstructionFacts& facts) {
    switch (facts.hint) {
      case Hint::Wfi: return SleepStop{false, pc + size};
      case Hint::Wfe: return SleepStop{true, pc + size};
      case Hint::Sev: core_.Sev(); break;
      case Hint::None: break;
    }
    if (facts.exclusive == InstructionFacts::Exclusive::Load) {
      monitor_cleared_ = false;
    } else if (facts.exclusive == InstructionFacts::Exclusive::Store && monitor_cleared_ && !counter_.in_it_block()) {
      return FailedExclusiveStop{facts.exclusive_status, pc + size};
    }
    special_written_ = facts.writes_special;
    masks_written_ |= facts.writes_special;
    return std::nullopt;
  }
  // Nothing is left to look at before the next instruction: a block may run without hooks.
  bool settled() const { return !special_written_ && !masks_written_ && !fp_ran_; }
  // Exception entry and return clear the local monitor: true when it was
  // set, so that the engine's own must be cleared too.
  bool ClearMonitor() { return !std::exchange(monitor_cleared_, true); }

 private:
  ExceptionStop Fault(core::Fault fault, std::uint32_t pc) const;

  uc::Engine& engine_;
  core::Core& core_;
  EngineAccess& access_;
  const BlockCounter& counter_;
  bool special_written_ = false;  // the last instruction wrote PRIMASK, BASEPRI, ...
  // A mask was written since the last look for a due exception: inside an
  // IT block the look waits for the block's end.
  bool masks_written_ = false;
  bool fp_ran_ = false;  // the last instruction was an FP instruction
  // The local exclusive monitor was cleared (reset, exception entry or
  // return) after the last load-exclusive.
  bool monitor_cleared_ = true;
};

}  // namespace sim
