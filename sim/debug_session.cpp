/*
 * Ties a debug run to the engine: Attach hooks the watch ranges, Check decides before an
 * instruction whether to halt, and Watched notes the instruction that hit a watchpoint, which Halt
 * later compares with its pc.
 */
#include "sim/debug_session.h"

namespace sim {

void DebugSession::Attach(const DebugRun& run, uc::Engine& engine, const Hit& hit) {
  // Only the address is kept, so the run must outlive the session's use of it, until Detach.
  run_ = &run;
  reached_ = 0;
  for (const auto& [first, last] : run.watch_ranges)
    watches_.push_back(engine.AddMemoryAccessHook(
        [hit](uc_mem_type type, std::uint64_t address, int size, std::int64_t) {
          hit(static_cast<std::uint32_t>(address), static_cast<unsigned>(size), type == UC_MEM_WRITE);
        },
        first, last));
}

std::optional<DebugHalt> DebugSession::Check(std::uint32_t pc) {
  if (run_ == nullptr) return std::nullopt;
  if (run_->step) return DebugHalt::Stepped;
  if (run_->breakpoint && run_->breakpoint(pc)) return DebugHalt::Breakpoint;
  // Polls the callback once per kDebugPollInstructions checks; the count carries on across runs.
  if (run_->interrupted && ++poll_ >= kDebugPollInstructions) {
    poll_ = 0;
    if (run_->interrupted()) return DebugHalt::Interrupted;
  }
  return std::nullopt;
}

bool DebugSession::Watched(std::uint32_t address, unsigned size, bool write, std::uint32_t pc) {
  if (run_ == nullptr || !run_->watch || !run_->watch(address, size, write)) return false;
  watch_insn_ = pc;  // counted as it began
  return true;
}

}  // namespace sim
