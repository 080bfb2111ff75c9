// The Cortex-M4 core around the instruction emulator: what ARMv7-M defines
// beyond executing instructions. Exception entry and return (frames,
// EXC_RETURN, tail-chaining, the order pending exceptions are taken in),
// faults with their status registers and escalation, the NVIC and the
// system control block, SysTick, DWT's cycle counter, sleep and the event
// register, and reset.
//
// It knows the instruction emulator only through CoreAccess, and time only
// through Advance(cycles): the board calls it at instruction boundaries,
// when an instruction faults, when the image returns from an exception and
// when time passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/core_access.h"
#include "sim/core/nvic.h"
#include "sim/core/system_map.h"
#include "sim/core/systick.h"

namespace sim::core {

// The faults the core raises, each with its exception and status bit.
enum class Fault {
  UndefinedInstruction,  // UsageFault UNDEFINSTR
  InvalidState,          // UsageFault INVSTATE: executing with EPSR.T clear
  NoCoprocessor,         // UsageFault NOCP: FP instruction without CPACR access
  Unaligned,             // UsageFault UNALIGNED
  DivideByZero,          // UsageFault DIVBYZERO (CCR.DIV_0_TRP set)
  InstructionBusError,   // BusFault IBUSERR: fetch from where nothing answers
  PreciseDataBusError,   // BusFault PRECISERR, BFAR valid
  InstructionAccess,     // MemManage IACCVIOL: fetch from an execute-never region
  DataAccess,            // MemManage DACCVIOL, MMFAR valid
  Breakpoint,            // HardFault DEBUGEVT: bkpt with no debugger attached
};
std::string Describe(Fault fault);
// The exception a fault belongs to before escalation.
unsigned FaultException(Fault fault);

std::string ExceptionName(unsigned n);  // "Thread mode" for 0

class Core {
 public:
  explicit Core(CoreAccess& cpu);

  // ---- Reset -------------------------------------------------------------------
  // Every modelled register to its reset value, SP_main and PC from the vector
  // table at 0. An even reset vector leaves EPSR.T clear: the first
  // instruction then faults (see thumb()).
  void Reset();
  // AIRCR.SYSRESETREQ was written; cleared by Reset().
  bool reset_requested() const { return reset_requested_; }

  // ---- At an instruction boundary ------------------------------------------------
  // True when a pending exception preempts the running code now.
  bool ExceptionDue();
  // Set by everything that can make an exception due (a pend, a register
  // write, entry, return, reset); the caller adds what it sees itself (an
  // instruction that writes PRIMASK, FAULTMASK or BASEPRI) and checks
  // ExceptionDue() only then.
  bool attention() const { return attention_; }
  void set_attention() { attention_ = true; }
  void clear_attention() { attention_ = false; }
  // Takes the pending exception of the highest priority that preempts;
  // the running code resumes at `return_address` on return. False when none.
  bool TakePending(std::uint32_t return_address);
  // EPSR.T as the architecture has it. Clear (an even vector or reset
  // vector, a return to a frame without it): the next instruction is an
  // INVSTATE fault, which the caller raises before running it.
  bool thumb() const { return thumb_; }

  // ---- Synchronous exceptions ------------------------------------------------------
  enum class Outcome { Taken, LockedUp };
  // The instruction at `pc` faulted. `address` is the data address for
  // PreciseDataBusError and DataAccess.
  Outcome RaiseFault(Fault fault, std::uint32_t pc, std::uint32_t address = 0);
  // svc: SVCall, or HardFault when it cannot preempt (FORCED).
  Outcome Svc(std::uint32_t return_address);
  // A load of `value` (0xFxxxxxxx) into the PC in handler mode.
  Outcome ExceptionReturn(std::uint32_t value);
  bool locked_up() const { return locked_up_; }
  // The last ExceptionReturn unstacked (false: it tail-chained or faulted).
  bool returned() const { return returned_; }
  bool handler_mode() const;

  // ---- Exceptions from outside the core -------------------------------------------------
  void PendInterrupt(unsigned irq);
  void PendNmi() { Pend(exc::kNmi); }
  void PendSysTick() { Pend(exc::kSysTick); }
  void PendPendSv() { Pend(exc::kPendSv); }
  // An imprecise bus error (a buffered write that failed): BusFault
  // pending, or HardFault (FORCED) while BusFault is disabled.
  void PendImpreciseBusFault();

  // ---- Floating point ------------------------------------------------------------------
  // Before an FP instruction runs: NOCP when CPACR denies the FPU to the
  // running code; otherwise the deferred FP stacking of an extended frame
  // happens now, and with FPCCR.ASPEN set and CONTROL.FPCA clear the
  // instruction starts a new FP context: FPCA set, FPSCR's AHP, DN, FZ and
  // RMode from FPDSCR (new_fp_context() tells).
  std::optional<Fault> BeforeFpInstruction();
  // The last BeforeFpInstruction started a new FP context.
  bool new_fp_context() const { return new_fp_context_; }

  // ---- Masks --------------------------------------------------------------------------
  // Around an instruction that may write a mask (msr, cps): FAULTMASK can
  // be set only while the execution priority is above -1, so a set of it in
  // NMI or HardFault is undone.
  void BeforeMaskWrite();
  void AfterMaskWrite();

  // ---- Sleep ------------------------------------------------------------------------------
  // wfi, wfe, sev. Wfi and Wfe return true when the core goes to sleep.
  bool Wfi();
  bool Wfe();
  void Sev() { event_ = true; }
  bool asleep() const { return asleep_; }
  // A sleeping core checks this whenever something may have changed: an
  // exception that would preempt (PRIMASK aside) wakes wfi and wfe, an
  // event wakes wfe. True when it woke.
  bool Wake();
  // Whether anything modelled here will ever wake a sleeping core by itself
  // (SysTick counting toward an interrupt): the board adds its own sources.
  bool CanWakeItself() const { return systick_.CyclesToInterrupt().has_value(); }
  // Whether anything modelled here can ever take the running code out of a
  // loop that changes nothing (a branch to itself): SysTick counting toward
  // an interrupt that, once pending, would preempt the code as it runs now
  // (enabled, unmasked, of a priority that preempts).
  bool CanInterruptLoop();
  // Whether exception n, once pending, would be taken now.
  bool WouldTake(unsigned n);

  // ---- Time ------------------------------------------------------------------------------
  // `cycles` core clock cycles passed: SysTick and CYCCNT advance.
  void Advance(std::uint64_t cycles);
  // Whether time passing changes anything here (SysTick counts, CYCCNT runs).
  bool NeedsCycles() const;
  // Cycles until SysTick next raises its exception, when it will.
  std::optional<std::uint64_t> CyclesToSysTick() const { return systick_.CyclesToInterrupt(); }

  // ---- System registers (the SCS at 0xE000E000 and the DWT at 0xE0001000) -----------------
  // nullopt: the address is not a register this model has.
  std::optional<std::uint32_t> ReadRegister(std::uint32_t address, unsigned size);
  bool WriteRegister(std::uint32_t address, unsigned size, std::uint32_t value);
  static bool InSystemSpace(std::uint32_t address);
  // The register's name for traces: "SCB.ICSR", "NVIC.ISER1"; empty when none.
  static std::string RegisterName(std::uint32_t address);
  struct RegisterReset {
    std::string name;
    std::uint32_t address, reset;
  };
  // Every register of the table with the value reset gives it.
  static std::vector<RegisterReset> RegisterResets();

  // ---- Inspection ----------------------------------------------------------------------------
  const Nvic& nvic() const { return nvic_; }
  const SysTick& systick() const { return systick_; }
  std::uint32_t cfsr() const { return cfsr_; }
  std::uint32_t hfsr() const { return hfsr_; }
  std::uint32_t mmfar() const { return mmfar_; }
  std::uint32_t bfar() const { return bfar_; }
  std::uint32_t demcr() const { return demcr_; }
  std::uint32_t cpacr() const { return cpacr_; }
  std::uint32_t ccr() const { return ccr_; }
  std::uint32_t shcsr() const;
  std::uint32_t fpccr() const { return fpccr_; }
  // ACTLR.DISDEFWBUF: stores are not buffered, their bus errors are precise.
  bool write_buffer_disabled() const { return (actlr_ & kActlrDisDefWBuf) != 0; }
  unsigned active_exception();  // IPSR
  // Whether the running code may access the system register at `address`:
  // privileged code may; unprivileged only a write to STIR with
  // CCR.USERSETMPEND set. Other unprivileged accesses are bus errors.
  bool SystemAccessAllowed(std::uint32_t address, bool write);
  // Privileged code may use coprocessor `cp` (CPACR field 01 or 11).
  bool CoprocessorAccess(unsigned cp, bool privileged) const;
  // Handler mode, or thread mode with CONTROL.nPRIV clear.
  bool Privileged();

 private:
  struct RegisterEntry;
  static const RegisterEntry* FindRegister(std::uint32_t address);

  Masks CurrentMasks();
  void Pend(unsigned n);
  // Where an exception that cannot be taken ends up: itself, HardFault
  // (FORCED), or 0 for lock-up.
  unsigned Route(unsigned n, int level);
  // The code an exception preempts: thread or handler mode, and whether its
  // frame goes on the process stack.
  struct Origin {
    bool thread, process;
  };
  Origin RunningOrigin();  // from IPSR and CONTROL.SPSEL
  Outcome Enter(unsigned n, std::uint32_t return_address, Origin from);
  // False when part of the frame could not be written; the stack pointer
  // and *exc_return are set all the same.
  bool PushStack(std::uint32_t return_address, Origin from, std::uint32_t* exc_return);
  // Branches to the handler of n: IPSR, CONTROL, active state, PC from the
  // vector table. False when the vector cannot be read.
  bool ExceptionTaken(unsigned n);
  Outcome TakeFault(unsigned n, std::uint32_t return_address, int level);
  Outcome ReturnFault(std::uint32_t exc_return);
  Outcome LockUp();
  void Deactivate(unsigned n);
  void SetFaultStatus(Fault fault, std::uint32_t address);

  CoreAccess& cpu_;
  Nvic nvic_;
  SysTick systick_;
  Dwt dwt_;
  std::uint32_t cfsr_ = 0, hfsr_ = 0, dfsr_ = 0, mmfar_ = 0, bfar_ = 0;
  std::uint32_t actlr_ = 0, vtor_ = 0, scr_ = 0, ccr_ = kCcrReset, cpacr_ = 0, demcr_ = 0;
  std::uint32_t fpccr_ = kFpccrReset, fpcar_ = 0, fpdscr_ = 0;
  bool thumb_ = true, locked_up_ = false, reset_requested_ = false, returned_ = false;
  bool event_ = false, asleep_ = false, asleep_in_wfe_ = false;
  bool attention_ = true;
  bool new_fp_context_ = false;
  bool faultmask_settable_ = true;  // as of the last BeforeMaskWrite
};

}  // namespace sim::core
