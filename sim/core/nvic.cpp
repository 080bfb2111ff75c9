/*
 * Works out which exception should run next from per-exception flags and priorities. Core marks
 * exceptions pending and active here as it enters and returns. Preempting weighs the best pending
 * one against the level that ExecutionPriority derives from the active ones and the masks. Lower
 * values are more urgent, and exception number 0 means none.
 */
#include "sim/core/nvic.h"

#include <algorithm>

namespace sim::core {

void Nvic::Reset() {
  pending_.fill(false);
  active_.fill(false);
  enabled_.fill(false);
  priority_.fill(0);
  prigroup_ = 0;
}

bool Nvic::Exists(unsigned n) {
  if (n >= kExceptionCount) return false;
  switch (n) {
    case exc::kThread: case 7: case 8: case 9: case 10: case 13: return false;
    default: return true;
  }
}

bool Nvic::enabled(unsigned n) const {
  // The other exceptions ignore their stored flag, so clearing it for SVCall has no effect.
  if (n == exc::kMemManage || n == exc::kBusFault || n == exc::kUsageFault || n >= exc::kIrq0) return enabled_[n];
  return Exists(n);
}

void Nvic::SetEnabled(unsigned n, bool on) {
  if (n < kExceptionCount) enabled_[n] = on;
}

int Nvic::Priority(unsigned n) const {
  switch (n) {
    case exc::kReset: return -3;
    case exc::kNmi: return -2;
    case exc::kHardFault: return -1;
    default: return priority_[n];
  }
}

void Nvic::SetPriorityField(unsigned n, std::uint32_t value) {
  // Only the implemented bits are kept: 0x7F is stored as 0x60.
  if (n >= exc::kMemManage && Exists(n)) priority_[n] = static_cast<std::uint8_t>(value & kPriorityMask);
}

int Nvic::GroupPriority(int priority) const {
  if (priority < 0) return priority;
  // With PRIGROUP 5 a subgroup spans 64, so 0x60 becomes 0x40. kNoPriority is a multiple of every
  // span and stays 256.
  const int subgroup = 2 << prigroup_;  // the bits at and below PRIGROUP
  return priority - priority % subgroup;
}

int Nvic::ExecutionPriorityWithout(unsigned returning, const Masks& masks) const {
  int highest = kNoPriority;
  for (unsigned n = 1; n < kExceptionCount; ++n)
    if (active_[n] && n != returning) highest = std::min(highest, Priority(n));
  highest = GroupPriority(highest == kNoPriority ? kNoPriority : highest);
  int boosted = kNoPriority;
  // A BASEPRI of zero masks nothing. The stronger masks come later and overwrite it, while the
  // final minimum keeps an active NMI at -2.
  if ((masks.basepri & kPriorityMask) != 0) boosted = GroupPriority(static_cast<int>(masks.basepri & kPriorityMask));
  if ((masks.primask & 1u) != 0) boosted = 0;
  if ((masks.faultmask & 1u) != 0) boosted = -1;
  return std::min(highest, boosted);
}

// The scan starts at 1, so passing 0 leaves no exception out.
int Nvic::ExecutionPriority(const Masks& masks) const { return ExecutionPriorityWithout(0, masks); }

unsigned Nvic::HighestPending() const {
  unsigned best = 0;
  int best_priority = kNoPriority + 1;
  for (unsigned n = 1; n < kExceptionCount; ++n) {
    if (!pending_[n] || !enabled(n)) continue;
    const int p = Priority(n);
    if (p < best_priority) {  // the lower number wins a tie: scan order
      best = n;
      best_priority = p;
    }
  }
  return best;
}

unsigned Nvic::Preempting(int level) const {
  const unsigned n = HighestPending();
  // Subpriority orders pending exceptions but never preempts: with PRIGROUP 5, a pending 0x40 does
  // not interrupt a handler at 0x60, whose level is also 0x40. Grouping preserves order, so
  // testing the best one is enough.
  return n != 0 && GroupPriority(Priority(n)) < level ? n : 0;
}

unsigned Nvic::ActiveCount() const {
  // ExceptionReturn reads this before deactivating, so 1 there means no other handler is active.
  return static_cast<unsigned>(std::count(active_.begin(), active_.end(), true));
}

bool Nvic::AnyInterruptPending() const {
  // Disabled interrupts count too.
  return std::any_of(pending_.begin() + exc::kIrq0, pending_.end(), [](bool p) { return p; });
}

std::uint32_t Nvic::ShcsrActiveBit(unsigned n) {
  switch (n) {
    case exc::kMemManage: return shcsr::kMemFaultAct;
    case exc::kBusFault: return shcsr::kBusFaultAct;
    case exc::kUsageFault: return shcsr::kUsgFaultAct;
    case exc::kSvcall: return shcsr::kSvcallAct;
    case exc::kDebugMonitor: return shcsr::kMonitorAct;
    case exc::kPendSv: return shcsr::kPendSvAct;
    case exc::kSysTick: return shcsr::kSysTickAct;
    default: return 0;
  }
}

// Zero means no pended bit in SHCSR, as for PendSV and SysTick.
std::uint32_t Nvic::ShcsrPendedBit(unsigned n) {
  switch (n) {
    case exc::kMemManage: return shcsr::kMemFaultPended;
    case exc::kBusFault: return shcsr::kBusFaultPended;
    case exc::kUsageFault: return shcsr::kUsgFaultPended;
    case exc::kSvcall: return shcsr::kSvcallPended;
    default: return 0;
  }
}

std::uint32_t Nvic::ShcsrEnableBit(unsigned n) {
  switch (n) {
    case exc::kMemManage: return shcsr::kMemFaultEna;
    case exc::kBusFault: return shcsr::kBusFaultEna;
    case exc::kUsageFault: return shcsr::kUsgFaultEna;
    default: return 0;
  }
}

}  // namespace sim::core
