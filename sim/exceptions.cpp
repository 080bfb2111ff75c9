/*
 * Decides how an exception is taken when every configurable priority is 0: its name, what it
 * escalates to and the eight words stacked for it. The functions share no state; StackFrame only
 * computes the frame, so the caller must write the words to memory and move sp.
 */
#include "sim/exceptions.h"

namespace sim::exc {

std::string Name(unsigned n) {
  switch (n) {
    case kThread: return "Thread mode";
    case kReset: return "Reset";
    case kNmi: return "NMI";
    case kHardFault: return "HardFault";
    case kMemManage: return "MemManage";
    case kBusFault: return "BusFault";
    case kUsageFault: return "UsageFault";
    case kSvcall: return "SVCall";
    case kDebugMonitor: return "DebugMonitor";
    case kPendSv: return "PendSV";
    case kSysTick: return "SysTick";
    default: break;
  }
  return n >= kIrq0 ? "IRQ " + std::to_string(n - kIrq0) : "exception " + std::to_string(n);
}

int Priority(unsigned number) {
  switch (number) {
    case kReset: return -3;
    case kNmi: return -2;
    case kHardFault: return -1;
    default: return 0;
  }
}

unsigned Escalate(unsigned number, unsigned active, std::uint32_t shcsr) {
  // All configurable priorities are 0: nothing configurable preempts a handler.
  const bool preempts = active == kThread || Priority(number) < Priority(active);
  if (number >= kMemManage && number <= kUsageFault) {
    // The enable bits start at bit 16 in exception order, so BusFault (5) tests bit 17.
    const std::uint32_t enable = 1u << (16 + (number - kMemManage));
    if ((shcsr & enable) == 0 || !preempts) return kHardFault;
  }
  if (number == kSvcall && !preempts) return kHardFault;
  return number;
}

Frame StackFrame(const CallerState& c, std::uint32_t return_address, unsigned active) {
  Frame f;
  std::uint32_t sp = c.sp;
  std::uint32_t xpsr = (c.xpsr & ~0x1FFu) | active | kXpsrThumb;
  // An sp of 0x20001004 drops to 0x20001000 and the frame goes to 0x20000FE0; the flag in the
  // stacked xPSR records the 4 skipped bytes, which the return must add back.
  if ((sp & 4u) != 0) {
    sp -= 4;
    xpsr |= kXpsrStackAligned;
  }
  f.address = sp - 32;
  const std::uint32_t words[8] = {c.r0, c.r1, c.r2, c.r3, c.r12, c.lr, return_address & ~1u, xpsr};
  for (int i = 0; i < 8; ++i) f.words[i] = words[i];
  return f;
}

}  // namespace sim::exc
