/*
 * Prepare sets the hooking and clears per-run state before the engine starts; Finish settles the
 * block from what the run recorded.
 */
#include "sim/exact_run.h"

namespace sim {

void ExactRun::Prepare(bool exact_mode) {
  hooks_.HookPendingBlocks();
  const bool exact = exact_mode || run_.has_value();
  if (exact != hooks_.every()) {
    hooks_.SetEvery(exact);
    // A run under way skips the full flush and has just its own block forgotten, below.
    if (!run_) {
      engine_.FlushTranslations();
      hooks_.ForgetNothing();
    }
  }
  if (run_) hooks_.ForgetLater(run_->begin, run_->begin + run_->size);
  hooks_.ForgetPending();
  entered_ = device_touched_ = false;
  next_.reset();
}

void ExactRun::Finish() {
  if (!run_) return;
  counter_.TimeBlock(run_->begin, run_->size);
  hooks_.SetEvery(false);
  hooks_.ForgetLater(run_->begin, run_->begin + run_->size);
  if (next_) hooks_.ForgetLater(next_->first, next_->second);
  if (device_touched_) hooks_.HookBlockLater(run_->begin, run_->begin + run_->size);
  // Reset last, since the steps above read the block's range from run_.
  run_.reset();
}

}  // namespace sim
