// Reset, pending from outside, sleep and time.
#include "sim/core/core.h"

namespace sim::core {

namespace {
constexpr std::uint32_t kLrReset = 0xFFFFFFFF;  // Cortex-M4: LR at reset
}

std::string ExceptionName(unsigned n) {
  switch (n) {
    case exc::kThread: return "Thread mode";
    case exc::kReset: return "Reset";
    case exc::kNmi: return "NMI";
    case exc::kHardFault: return "HardFault";
    case exc::kMemManage: return "MemManage";
    case exc::kBusFault: return "BusFault";
    case exc::kUsageFault: return "UsageFault";
    case exc::kSvcall: return "SVCall";
    case exc::kDebugMonitor: return "DebugMonitor";
    case exc::kPendSv: return "PendSV";
    case exc::kSysTick: return "SysTick";
    default: break;
  }
  // External interrupts start at exception 16, so 21 is "IRQ 5"; a reserved number such as 7 is
  // "exception 7".
  return n >= exc::kIrq0 ? "IRQ " + std::to_string(n - exc::kIrq0) : "exception " + std::to_string(n);
}

Core::Core(CoreAccess& cpu) : cpu_(cpu) {}

void Core::Reset() {
  nvic_.Reset();
  systick_.Reset();
  dwt_.Reset();
  cfsr_ = hfsr_ = dfsr_ = mmfar_ = bfar_ = 0;
  actlr_ = vtor_ = scr_ = cpacr_ = demcr_ = 0;
  ccr_ = kCcrReset;
  fpccr_ = kFpccrReset;
  fpcar_ = fpdscr_ = 0;
  locked_up_ = reset_requested_ = event_ = asleep_ = asleep_in_wfe_ = false;
  // Makes the caller check for due exceptions at the first boundary after reset.
  attention_ = true;

  cpu_.Set(Reg::CONTROL, 0);
  cpu_.Set(Reg::PRIMASK, 0);
  cpu_.Set(Reg::FAULTMASK, 0);
  cpu_.Set(Reg::BASEPRI, 0);
  cpu_.Set(Reg::LR, kLrReset);
  std::uint32_t sp = 0, pc = 0;
  if (!cpu_.ReadWord(0, sp) || !cpu_.ReadWord(4, pc)) {
    locked_up_ = true;  // a fault reading the reset vector cannot be handled
    return;
  }
  // Bit 0 of the vector is the Thumb state, not part of the address: 0x401 sets T and starts at
  // 0x400.
  thumb_ = (pc & 1u) != 0;
  // Writing the whole register also zeroes the exception number, which puts the core in thread
  // mode.
  cpu_.Set(Reg::XPSR, thumb_ ? xpsr::kThumb : 0);
  cpu_.Set(Reg::MSP, sp & ~3u);
  cpu_.Set(Reg::PC, pc & ~1u);
}

unsigned Core::active_exception() { return cpu_.Get(Reg::XPSR) & xpsr::kIpsrMask; }

Masks Core::CurrentMasks() {
  return Masks{cpu_.Get(Reg::PRIMASK), cpu_.Get(Reg::FAULTMASK), cpu_.Get(Reg::BASEPRI)};
}

void Core::Pend(unsigned n) {
  // Read before the bit is set: only an interrupt that becomes pending raises the event, not one
  // pended again, and system exceptions do not raise it here.
  const bool was = nvic_.pending(n);
  nvic_.SetPending(n, true);
  attention_ = true;
  if (!was && n >= exc::kIrq0 && (scr_ & scr::kSevOnPend) != 0) event_ = true;
}

void Core::PendImpreciseBusFault() {
  // The status bit is set whichever exception is pended, so a HardFault handler can still find the
  // cause.
  cfsr_ |= cfsr::kImpreciseErr;
  if (nvic_.enabled(exc::kBusFault)) {
    Pend(exc::kBusFault);
  } else {
    hfsr_ |= hfsr::kForced;
    Pend(exc::kHardFault);
  }
}

void Core::PendInterrupt(unsigned irq) {
  if (irq < kIrqCount) Pend(exc::kIrq0 + irq);
}

// ---- Sleep ------------------------------------------------------------------------

bool Core::Wfi() {
  asleep_ = true;
  asleep_in_wfe_ = false;
  // Checks at once, so a wfi with a suitable exception already pending does not sleep.
  return !Wake();
}

bool Core::Wfe() {
  // An event registered earlier is used up here, and wfe falls through without sleeping.
  if (event_) {
    event_ = false;
    return false;
  }
  asleep_ = true;
  asleep_in_wfe_ = true;
  return !Wake();
}

bool Core::Wake() {
  if (!asleep_) return false;
  bool wake = false;
  if (asleep_in_wfe_) {
    wake = event_ || ExceptionDue();
    // The event is consumed by this wake; left set, it would also let the next wfe fall through.
    if (event_) event_ = false;
  } else {
    // wfi wakes for an exception that would preempt were PRIMASK clear;
    // with PRIMASK set it is not taken, the code after wfi runs.
    Masks masks = CurrentMasks();
    // Only PRIMASK is lifted; FAULTMASK and BASEPRI can still keep the core asleep.
    masks.primask = 0;
    wake = nvic_.Preempting(nvic_.ExecutionPriority(masks)) != 0;
  }
  if (wake) asleep_ = false;
  return wake;
}

// ---- Time --------------------------------------------------------------------------

bool Core::NeedsCycles() const {
  return systick_.counting() ||
         ((demcr_ & dwt::kDemcrTrcEna) != 0 && (dwt_.ctrl() & dwt::kCtrlCycCntEna) != 0);
}

bool Core::WouldTake(unsigned n) {
  // Lower numbers are more urgent and the comparison is strict: at execution priority 2, group
  // priority 1 is taken and 2 is not.
  return nvic_.enabled(n) && nvic_.GroupPriority(nvic_.Priority(n)) < nvic_.ExecutionPriority(CurrentMasks());
}

bool Core::CanInterruptLoop() { return systick_.CyclesToInterrupt().has_value() && WouldTake(exc::kSysTick); }

void Core::Advance(std::uint64_t cycles) {
  // Pending is a state, not a count: if the timer reports 3 for one long step, SysTick is still
  // pended once.
  if (systick_.Advance(cycles) > 0 && systick_.tickint()) Pend(exc::kSysTick);
  dwt_.Advance(cycles, demcr_);
}

}  // namespace sim::core
