#include "sim/debug_session.h"

namespace sim {

std::optional<DebugHalt> DebugSession::Check(std::uint32_t pc) {
  if (run_ == nullptr) return std::nullopt;
  if (run_->step) return DebugHalt::Stepped;
  if (run_->breakpoint && run_->breakpoint(pc)) return DebugHalt::Breakpoint;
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
