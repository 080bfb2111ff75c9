// Exception entry and return, faults and escalation (ARMv7-M's PushStack,
// ExceptionTaken, ExceptionReturn and PopStack).
#include <algorithm>

#include "sim/core/core.h"

namespace sim::core {

namespace {

constexpr std::uint32_t kExcReturnOnes = 0xFFFFFFE0;  // bits 31:5 of every EXC_RETURN
constexpr std::uint32_t kDemcrMonEn = 1u << 16;       // the debug monitor exception is enabled

bool IsFaultWithStatus(unsigned n) { return n >= exc::kMemManage && n <= exc::kUsageFault; }

}  // namespace

unsigned FaultException(Fault fault) {
  switch (fault) {
    case Fault::UndefinedInstruction:
    case Fault::InvalidState:
    case Fault::NoCoprocessor:
    case Fault::Unaligned:
    case Fault::DivideByZero: return exc::kUsageFault;
    case Fault::InstructionBusError:
    case Fault::PreciseDataBusError: return exc::kBusFault;
    case Fault::InstructionAccess:
    case Fault::DataAccess: return exc::kMemManage;
    case Fault::Breakpoint: return exc::kHardFault;
  }
  return exc::kHardFault;
}

std::string Describe(Fault fault) {
  switch (fault) {
    case Fault::UndefinedInstruction: return "undefined instruction";
    case Fault::InvalidState: return "invalid state (EPSR.T clear)";
    case Fault::NoCoprocessor: return "coprocessor instruction without access in CPACR";
    case Fault::Unaligned: return "unaligned access";
    case Fault::DivideByZero: return "division by zero";
    case Fault::InstructionBusError: return "bus error on instruction fetch";
    case Fault::PreciseDataBusError: return "bus error";
    case Fault::InstructionAccess: return "instruction fetch from an execute-never region";
    case Fault::DataAccess: return "data access violation";
    case Fault::Breakpoint: return "bkpt without a debugger";
  }
  return "fault";
}

void Core::SetFaultStatus(Fault fault, std::uint32_t address) {
  switch (fault) {
    case Fault::UndefinedInstruction: cfsr_ |= cfsr::kUndefInstr; break;
    case Fault::InvalidState: cfsr_ |= cfsr::kInvState; break;
    case Fault::NoCoprocessor: cfsr_ |= cfsr::kNoCp; break;
    case Fault::Unaligned: cfsr_ |= cfsr::kUnaligned; break;
    case Fault::DivideByZero: cfsr_ |= cfsr::kDivByZero; break;
    case Fault::InstructionBusError: cfsr_ |= cfsr::kIBusErr; break;
    case Fault::PreciseDataBusError:
      cfsr_ |= cfsr::kPreciseErr | cfsr::kBfarValid;
      bfar_ = address;
      break;
    case Fault::InstructionAccess: cfsr_ |= cfsr::kIaccViol; break;
    case Fault::DataAccess:
      cfsr_ |= cfsr::kDaccViol | cfsr::kMmarValid;
      mmfar_ = address;
      break;
    case Fault::Breakpoint:
      // The debug event is recorded in DFSR even when it escalates.
      hfsr_ |= hfsr::kDebugEvt;
      dfsr_ |= dfsr::kBkpt;
      break;
  }
}

bool Core::handler_mode() const {
  return (const_cast<CoreAccess&>(cpu_).Get(Reg::XPSR) & xpsr::kIpsrMask) != 0;
}

unsigned Core::Route(unsigned n, int level) {
  const bool configurable = IsFaultWithStatus(n) || n == exc::kSvcall || n == exc::kDebugMonitor;
  if (configurable && (!nvic_.enabled(n) || nvic_.GroupPriority(nvic_.Priority(n)) >= level)) {
    hfsr_ |= hfsr::kForced;
    n = exc::kHardFault;
  }
  if (n == exc::kHardFault && level <= -1) return 0;  // in HardFault or NMI, or FAULTMASK set
  return n;
}

Core::Outcome Core::RaiseFault(Fault fault, std::uint32_t pc, std::uint32_t address) {
  SetFaultStatus(fault, address);
  if (fault == Fault::InvalidState) thumb_ = false;  // the frame shows the state that faulted
  return TakeFault(FaultException(fault), pc, nvic_.ExecutionPriority(CurrentMasks()));
}

Core::Outcome Core::Svc(std::uint32_t return_address) {
  return TakeFault(exc::kSvcall, return_address, nvic_.ExecutionPriority(CurrentMasks()));
}

Core::Outcome Core::TakeFault(unsigned n, std::uint32_t return_address, int level) {
  const unsigned target = Route(n, level);
  if (target == 0) return LockUp();
  return Enter(target, return_address, RunningOrigin());
}

Core::Outcome Core::LockUp() {
  locked_up_ = true;
  return Outcome::LockedUp;
}

// ---- Entry ------------------------------------------------------------------------

bool Core::TakePending(std::uint32_t return_address) {
  // The highest pending exception wins even when a lower one became pending
  // first: that is late arrival as software sees it.
  const unsigned n = nvic_.Preempting(nvic_.ExecutionPriority(CurrentMasks()));
  if (n == 0) return false;
  Enter(n, return_address, RunningOrigin());
  return true;
}

bool Core::ExceptionDue() { return nvic_.Preempting(nvic_.ExecutionPriority(CurrentMasks())) != 0; }

Core::Outcome Core::Enter(unsigned n, std::uint32_t return_address, Origin from) {
  const int level = nvic_.ExecutionPriority(CurrentMasks());  // of the code being preempted
  std::uint32_t exc_return = 0;
  if (!PushStack(return_address, from, &exc_return)) {
    // STKERR: the stack pointer moved, but part of the frame went nowhere.
    // The BusFault this derives (HardFault when it cannot preempt) arrives
    // late: the higher of it and n is taken on this frame, without stacking
    // again, and the other stays pending (an svc too: SVCALLPENDED).
    cfsr_ |= cfsr::kStkErr;
    const unsigned derived = Route(exc::kBusFault, level);
    if (derived == 0) return LockUp();
    nvic_.SetPending(n, true);
    nvic_.SetPending(derived, true);
    n = nvic_.HighestPending();
  }
  cpu_.Set(Reg::LR, exc_return);
  if (!ExceptionTaken(n)) {
    hfsr_ |= hfsr::kVectTbl;
    if (n == exc::kHardFault) return LockUp();
    if (!ExceptionTaken(exc::kHardFault)) return LockUp();
  }
  return Outcome::Taken;
}

Core::Origin Core::RunningOrigin() {
  const bool thread = !handler_mode();
  return {thread, thread && (cpu_.Get(Reg::CONTROL) & control::kSpSel) != 0};
}

bool Core::PushStack(std::uint32_t return_address, Origin from, std::uint32_t* exc_return) {
  const std::uint32_t control_value = cpu_.Get(Reg::CONTROL);
  const bool fp_context = (control_value & control::kFpca) != 0;
  const bool thread = from.thread, process = from.process;
  const std::uint32_t frame_size = fp_context ? frame::kExtendedBytes : frame::kBasicBytes;
  const bool force_align = fp_context || (ccr_ & ccr::kStkAlign) != 0;

  const Reg sp_reg = process ? Reg::PSP : Reg::MSP;
  const std::uint32_t sp = cpu_.Get(sp_reg);
  const bool realign = force_align && (sp & 4u) != 0;
  const std::uint32_t frame_ptr = (sp - frame_size) & (force_align ? ~7u : ~3u);

  std::uint32_t xpsr_value = cpu_.Get(Reg::XPSR);
  xpsr_value = thumb_ ? (xpsr_value | xpsr::kThumb) : (xpsr_value & ~xpsr::kThumb);
  xpsr_value = realign ? (xpsr_value | xpsr::kStackRealigned) : (xpsr_value & ~xpsr::kStackRealigned);
  const std::uint32_t words[8] = {cpu_.Get(Reg::R0), cpu_.Get(Reg::R1), cpu_.Get(Reg::R2), cpu_.Get(Reg::R3),
                                  cpu_.Get(Reg::R12), cpu_.Get(Reg::LR), return_address & ~1u, xpsr_value};
  // Every word is tried, and the stack pointer moves, even when some fail.
  bool written = true;
  for (unsigned i = 0; i < 8; ++i) written = cpu_.WriteWord(frame_ptr + 4 * i, words[i]) && written;

  if (fp_context) {
    if ((fpccr_ & fpccr::kLspEn) == 0) {
      for (unsigned i = 0; i < kFpFrameRegisters; ++i)
        written = cpu_.WriteWord(frame_ptr + frame::kFpOffset + 4 * i, cpu_.Get(S(i))) && written;
      written = cpu_.WriteWord(frame_ptr + frame::kFpOffset + 4 * kFpFrameRegisters, cpu_.Get(Reg::FPSCR)) && written;
    } else {
      // Lazy: reserve the space, record where, stack on the first FP instruction.
      const int level = nvic_.ExecutionPriority(CurrentMasks());
      auto ready = [&](unsigned n) { return nvic_.enabled(n) && nvic_.GroupPriority(nvic_.Priority(n)) < level; };
      fpcar_ = frame_ptr + frame::kFpOffset;
      fpccr_ &= ~(fpccr::kUser | fpccr::kThread | fpccr::kHfRdy | fpccr::kMmRdy | fpccr::kBfRdy | fpccr::kMonRdy);
      fpccr_ |= fpccr::kLspAct;
      if (!Privileged()) fpccr_ |= fpccr::kUser;
      if (thread) fpccr_ |= fpccr::kThread;
      if (level > -1) fpccr_ |= fpccr::kHfRdy;
      if (ready(exc::kMemManage)) fpccr_ |= fpccr::kMmRdy;
      if (ready(exc::kBusFault)) fpccr_ |= fpccr::kBfRdy;
      if ((demcr_ & kDemcrMonEn) != 0 && ready(exc::kDebugMonitor)) fpccr_ |= fpccr::kMonRdy;
    }
  }
  cpu_.Set(sp_reg, frame_ptr);

  std::uint32_t value = thread ? (process ? exc_return::kThreadProcess : exc_return::kThreadMain)
                               : exc_return::kHandlerMain;
  if (fp_context) value &= ~exc_return::kNoFpFrame;
  *exc_return = value;
  return written;
}

bool Core::ExceptionTaken(unsigned n) {
  std::uint32_t vector = 0;
  if (!cpu_.ReadWord(vtor_ + 4 * n, vector)) return false;
  // CONTROL first: while still in the old mode, so that a stack switch
  // (process to main) happens as the emulator banks its stack pointers.
  cpu_.Set(Reg::CONTROL, cpu_.Get(Reg::CONTROL) & ~(control::kSpSel | control::kFpca));
  const std::uint32_t apsr = cpu_.Get(Reg::XPSR) & 0xF80F0000u;  // flags, Q and GE stay
  cpu_.Set(Reg::XPSR, apsr | xpsr::kThumb | n);
  cpu_.Set(Reg::PC, vector & ~1u);
  thumb_ = (vector & 1u) != 0;
  nvic_.SetActive(n, true);
  nvic_.SetPending(n, false);
  event_ = true;
  return true;
}

// ---- Return ---------------------------------------------------------------------------

void Core::Deactivate(unsigned n) {
  nvic_.SetActive(n, false);
  if (n != exc::kNmi) cpu_.Set(Reg::FAULTMASK, 0);
}

Core::Outcome Core::ReturnFault(std::uint32_t exc_return) {
  // INVPC: taken in place of the return, on the frame that is there, with
  // LR holding the value that failed.
  cfsr_ |= cfsr::kInvPc;
  cpu_.Set(Reg::LR, exc_return);
  const unsigned target = Route(exc::kUsageFault, nvic_.ExecutionPriority(CurrentMasks()));
  if (target == 0) return LockUp();
  if (!ExceptionTaken(target)) return LockUp();
  return Outcome::Taken;
}

Core::Outcome Core::ExceptionReturn(std::uint32_t value) {
  returned_ = false;
  const unsigned returning = cpu_.Get(Reg::XPSR) & xpsr::kIpsrMask;
  const std::uint32_t mode = value & exc_return::kModeMask;
  const bool valid_mode = mode == 0x1 || mode == 0x9 || mode == 0xD;
  const unsigned nested = nvic_.ActiveCount();
  if ((value & kExcReturnOnes) != kExcReturnOnes || !nvic_.active(returning) || !valid_mode) {
    Deactivate(returning);
    return ReturnFault(value);
  }
  const bool to_thread = mode != 0x1;
  if (to_thread && nested != 1 && (ccr_ & ccr::kNonBaseThrdEna) == 0) {
    Deactivate(returning);
    return ReturnFault(value);
  }
  Deactivate(returning);
  event_ = true;

  // Tail-chaining: a pending exception that preempts the code being
  // returned to runs now, on the same frame and with the same EXC_RETURN.
  const unsigned next = nvic_.Preempting(nvic_.ExecutionPriority(CurrentMasks()));
  if (next != 0) {
    cpu_.Set(Reg::LR, value);
    if (!ExceptionTaken(next)) {
      hfsr_ |= hfsr::kVectTbl;
      if (!ExceptionTaken(exc::kHardFault)) return LockUp();
    }
    return Outcome::Taken;
  }

  // PopStack.
  const bool fp_frame = (value & exc_return::kNoFpFrame) == 0;
  const bool process = mode == 0xD;
  const Reg sp_reg = process ? Reg::PSP : Reg::MSP;
  const std::uint32_t frame_ptr = cpu_.Get(sp_reg);
  std::uint32_t words[8];
  for (unsigned i = 0; i < 8; ++i) {
    if (!cpu_.ReadWord(frame_ptr + 4 * i, words[i])) {
      // UNSTKERR: BusFault in place of the return, tail-chained, with LR
      // the EXC_RETURN that failed (whatever register the return went through).
      cfsr_ |= cfsr::kUnstkErr;
      const unsigned target = Route(exc::kBusFault, nvic_.ExecutionPriority(CurrentMasks()));
      if (target == 0 || !ExceptionTaken(target)) return LockUp();
      cpu_.Set(Reg::LR, value);
      return Outcome::Taken;
    }
  }
  if (fp_frame) {
    if ((fpccr_ & fpccr::kLspAct) != 0) {
      fpccr_ &= ~fpccr::kLspAct;  // never stacked: the registers still hold the state
    } else {
      for (unsigned i = 0; i <= kFpFrameRegisters; ++i) {
        std::uint32_t w = 0;
        if (!cpu_.ReadWord(frame_ptr + frame::kFpOffset + 4 * i, w)) return LockUp();
        cpu_.Set(i < kFpFrameRegisters ? S(i) : Reg::FPSCR, w);
      }
    }
  }
  const std::uint32_t frame_size = fp_frame ? frame::kExtendedBytes : frame::kBasicBytes;
  const bool force_align = fp_frame || (ccr_ & ccr::kStkAlign) != 0;
  const std::uint32_t pad = force_align && (words[frame::kXpsrWord] & xpsr::kStackRealigned) != 0 ? 4 : 0;

  const Reg order[6] = {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12, Reg::LR};
  for (unsigned i = 0; i < 6; ++i) cpu_.Set(order[i], words[i]);
  std::uint32_t control_value = cpu_.Get(Reg::CONTROL) & ~(control::kSpSel | control::kFpca);
  if (process) control_value |= control::kSpSel;
  if (fp_frame) control_value |= control::kFpca;
  // The stack pointer moves before CONTROL selects it, so the board's bank
  // switch sees the final value.
  cpu_.Set(sp_reg, (frame_ptr + frame_size) | pad);
  const std::uint32_t psr = words[frame::kXpsrWord];
  cpu_.Set(Reg::XPSR, (psr & ~xpsr::kStackRealigned) | xpsr::kThumb);
  cpu_.Set(Reg::CONTROL, control_value);
  cpu_.Set(Reg::PC, words[frame::kReturnAddressWord] & ~1u);
  thumb_ = (psr & xpsr::kThumb) != 0;

  // The frame must agree with where EXC_RETURN said it returns. If not:
  // INVPC, with the frame pushed again in the mode EXC_RETURN named (so on
  // the process stack for 0xFFFFFFFD, whatever IPSR the frame held) and LR
  // the EXC_RETURN that failed.
  const unsigned ipsr = psr & xpsr::kIpsrMask;
  if ((to_thread && ipsr != 0) || (!to_thread && ipsr == 0)) {
    cfsr_ |= cfsr::kInvPc;
    const unsigned target = Route(exc::kUsageFault, nvic_.ExecutionPriority(CurrentMasks()));
    if (target == 0) return LockUp();
    const Outcome outcome = Enter(target, words[frame::kReturnAddressWord], Origin{to_thread, process});
    if (outcome == Outcome::Taken) cpu_.Set(Reg::LR, value);
    return outcome;
  }
  returned_ = true;
  if (to_thread && (scr_ & scr::kSleepOnExit) != 0) asleep_ = true, asleep_in_wfe_ = false;
  return Outcome::Taken;
}

// ---- Floating point --------------------------------------------------------------------

std::optional<Fault> Core::BeforeFpInstruction() {
  new_fp_context_ = false;
  if (!CoprocessorAccess(10, Privileged()) || !CoprocessorAccess(11, Privileged())) return Fault::NoCoprocessor;
  if ((fpccr_ & fpccr::kLspAct) != 0) {
    for (unsigned i = 0; i < kFpFrameRegisters; ++i) cpu_.WriteWord(fpcar_ + 4 * i, cpu_.Get(S(i)));
    cpu_.WriteWord(fpcar_ + 4 * kFpFrameRegisters, cpu_.Get(Reg::FPSCR));
    fpccr_ &= ~fpccr::kLspAct;
  }
  const std::uint32_t control_value = cpu_.Get(Reg::CONTROL);
  if ((fpccr_ & fpccr::kAspEn) != 0 && (control_value & control::kFpca) == 0) {
    cpu_.Set(Reg::FPSCR, (cpu_.Get(Reg::FPSCR) & ~fpdscr::kFields) | fpdscr_);
    cpu_.Set(Reg::CONTROL, control_value | control::kFpca);
    new_fp_context_ = true;
  }
  return std::nullopt;
}

// Set already, FAULTMASK stays as the instruction leaves it (cpsie f clears it).
void Core::BeforeMaskWrite() {
  faultmask_settable_ = cpu_.Get(Reg::FAULTMASK) != 0 || nvic_.ExecutionPriority(CurrentMasks()) > -1;
}

void Core::AfterMaskWrite() {
  if (!faultmask_settable_ && cpu_.Get(Reg::FAULTMASK) != 0) cpu_.Set(Reg::FAULTMASK, 0);
}

bool Core::CoprocessorAccess(unsigned cp, bool privileged) const {
  const std::uint32_t field = (cpacr_ >> (2 * cp)) & 3u;
  return field == 3 || (field == 1 && privileged);
}

bool Core::SystemAccessAllowed(std::uint32_t address, bool write) {
  if (Privileged()) return true;
  // The ITM's stimulus ports take unprivileged accesses; TPR says which it ignores.
  if (address >= itm::kBase && address - itm::kBase < 4 * itm::kPorts) return true;
  return write && (address & ~3u) == scs::STIR && (ccr_ & ccr::kUserSetMPend) != 0;
}

bool Core::Privileged() { return handler_mode() || (cpu_.Get(Reg::CONTROL) & control::kNPriv) == 0; }

}  // namespace sim::core
