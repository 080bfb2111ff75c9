#include "bench/call_timer.h"

#include <stdexcept>

namespace bench {

CallTimer::CallTimer(sim::Board& board, const std::string& callee, const std::string& caller) : board_(board) {
  const sim::Symbol* f = board.image().Find(callee);
  const sim::Symbol* c = board.image().Find(caller);
  if (f == nullptr || c == nullptr || c->size == 0)
    throw std::runtime_error("the image has no function " + (f == nullptr ? callee : caller));
  caller_begin_ = c->address;
  caller_end_ = c->address + c->size;
  entry_hook_ = board.engine().AddCodeHook(&CallTimer::OnEntry, this, f->address, f->address);
  caller_hook_ = board.engine().AddCodeHook(&CallTimer::OnCaller, this, caller_begin_, caller_end_ - 1);
}

void CallTimer::OnEntry(uc_engine* uc, std::uint64_t, std::uint32_t, void* self) {
  auto& t = *static_cast<CallTimer*>(self);
  std::uint32_t lr = 0;
  uc_reg_read(uc, UC_ARM_REG_LR, &lr);
  lr &= ~1u;
  if (lr < t.caller_begin_ || lr >= t.caller_end_) return;  // called from elsewhere
  t.pending_return_ = lr;
  t.start_ = t.board_.instructions();
}

void CallTimer::OnCaller(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  auto& t = *static_cast<CallTimer*>(self);
  if (address != t.pending_return_) return;
  t.costs_.push_back(t.board_.instructions() - t.start_);
  t.pending_return_ = 1;
}

}  // namespace bench
