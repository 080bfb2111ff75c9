/*
 * Follows the run past the image's landmarks: the first entry to main sets a watch on its return
 * address, and calls that set the clock are recorded or traced with their arguments.
 */
#include "sim/watched_calls.h"

namespace sim {

void WatchedCalls::Reset() {
  entered_ = returned_ = false;
  return_.reset();
}

void WatchedCalls::Returned() {
  returned_ = true;
  counter_.UnwatchBlock();
}

void WatchedCalls::Watched(std::uint32_t pc) {
  const Landmarks& at = image_.landmarks();
  if (pc == return_ && entered_) Returned();
  if (pc == at.main && !entered_) {
    entered_ = true;
    // LR carries the Thumb bit, which pc lacks: 0x1235 becomes 0x1234, so the comparison above can
    // match.
    return_ = engine_.Reg(UC_ARM_REG_LR) & ~1u;
    counter_.WatchBlock(*return_);
  }
  const bool clock_set = pc == at.clock_set;
  if (clock_set || pc == at.clock_source_set) {
    trace::Call call{clock_set ? kClockSet : kClockSourceSet, {engine_.Reg(UC_ARM_REG_R0)}};
    if (!clock_set) call.args.push_back(engine_.Reg(UC_ARM_REG_R1));
    Called(call);
  }
}

void WatchedCalls::Called(const trace::Call& call) {
  if (record_) calls_.push_back(call);
  if (trace_) trace_(trace::FormatCall(call));
}

}  // namespace sim
