/*
 * Each call is timed by a pair of hooks: the one at the callee's entry notes the return address
 * and the count, and the one over the caller's code closes the call on reaching that address.
 */
#include "bench/call_timer.h"

#include <stdexcept>

namespace bench {

CallTimer::CallTimer(sim::Board& board, const std::string& callee, const std::string& caller) : board_(board) {
  const sim::Symbol* f = board.symbols().Find(callee);
  const sim::Symbol* c = board.symbols().Find(caller);
  // A caller of size zero is refused because the hook range, whose end is inclusive, would end
  // before it begins.
  if (f == nullptr || c == nullptr || c->size == 0)
    throw std::runtime_error("the image has no function " + (f == nullptr ? callee : caller));
  caller_begin_ = c->address;
  caller_end_ = c->address + c->size;
  entry_ = f->address;
  entry_hook_ = board.engine().AddCodeHook([this](std::uint64_t, std::uint32_t) { OnEntry(); }, f->address, f->address);
  caller_hook_ = board.engine().AddCodeHook([this](std::uint64_t address, std::uint32_t) { OnCaller(address); },
                                            caller_begin_, caller_end_ - 1);
}

void CallTimer::OnEntry() {
  // Bit 0 of LR is the Thumb state flag, not part of the address, so it must go before the
  // comparisons.
  const std::uint32_t lr = board_.engine().Reg(UC_ARM_REG_LR) & ~1u;
  if (lr < caller_begin_ || lr >= caller_end_) return;  // called from elsewhere
  pending_return_ = lr;
  start_ = board_.InstructionsBefore(entry_);
}

void CallTimer::OnCaller(std::uint64_t address) {
  // With no call open the optional is empty and compares unequal to every address.
  if (address != pending_return_) return;
  costs_.push_back(board_.InstructionsBefore(static_cast<std::uint32_t>(address)) - start_);
  pending_return_.reset();
}

}  // namespace bench
