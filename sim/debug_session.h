// A debugger's hold on the board during Run(debug): its halts before an
// instruction (a step, a breakpoint, an interrupt polled every so many
// instructions), its watchpoints (the instruction whose access hit one is
// abandoned by the engine and runs again, whole, on resume), and the park,
// sleep or lock-up it was told of in place of the run's end, which a
// resume finds as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "sim/board_records.h"
#include "sim/outcome.h"
#include "sim/unicorn_engine.h"

namespace sim {

class DebugSession {
 public:
  // During a Run(debug): `hit` hears each access the watch ranges see.
  using Hit = std::function<void(std::uint32_t address, unsigned size, bool write)>;
  void Attach(const DebugRun& run, uc::Engine& engine, const Hit& hit);
  void Detach() {
    run_ = nullptr;
    watches_.clear();
  }
  bool attached() const { return run_ != nullptr; }
  bool stepping() const { return run_ != nullptr && run_->step; }
  // The client asked the core to stop.
  bool Interrupted() const { return run_->interrupted && run_->interrupted(); }

  // Before an instruction outside an IT block: true for the first one a
  // resumed run reaches, where it never halts.
  bool ReachedFirst() { return run_ != nullptr && reached_++ == 0; }
  // The halt before the instruction at pc, if any.
  std::optional<DebugHalt> Check(std::uint32_t pc);
  // An access the watch ranges see, by the instruction that began at pc:
  // true when it halts the core.
  bool Watched(std::uint32_t address, unsigned size, bool write, std::uint32_t pc);
  // The run halts at pc. Where the engine abandoned the instruction whose
  // access hit a watchpoint, it runs again on resume: the board counted and
  // timed it already. Where the engine finished it, or an IT block, the
  // halt comes after them.
  DebugHalt Halt(DebugHalt halt, std::uint32_t pc) {
    if (halt == DebugHalt::Watchpoint && pc == watch_insn_) replay_ = pc;
    return halt;
  }
  // True once, for the instruction that runs again after a watchpoint.
  bool Replays(std::uint32_t pc) { return std::exchange(replay_, std::nullopt) == pc; }

  // The debugger is told of an end (a park, a sleep, a lock-up) in place of the run's end.
  DebugHalt HaltAtEnd(Outcome outcome) {
    told_end_ = outcome;
    return outcome == Outcome::LockedUp ? DebugHalt::LockedUp : DebugHalt::Parked;
  }
  // The end it was told of, once: a resume looks whether the core is still so.
  std::optional<Outcome> TakeToldEnd() { return std::exchange(told_end_, std::nullopt); }
  void Reset() { told_end_.reset(); }

 private:
  const DebugRun* run_ = nullptr;  // during Run(debug)
  std::uint64_t reached_ = 0;      // instructions reached in this Run(debug)
  std::uint64_t poll_ = 0;
  std::uint32_t watch_insn_ = 0;         // the instruction whose access hit a watchpoint
  std::optional<std::uint32_t> replay_;  // ... which the engine abandoned and runs again on resume
  std::optional<Outcome> told_end_;
  std::vector<uc::Hook> watches_;  // the engine's hooks on the watch ranges
};

}  // namespace sim
