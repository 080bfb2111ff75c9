#include "sim/exception_hand_off.h"

#include "sim/cycle_table.h"
#include "sim/exception_names.h"
#include "sim/hex.h"
#include "sim/it_state.h"

namespace sim {

bool ExceptionHandOff::Take(const ExceptionStop& stop) {
  using K = ExceptionStop::Kind;
  uc::Engine& engine = p_.engine;
  core::Core& core = p_.core;
  const SymbolTable& symbols = p_.image.symbols();
  const unsigned before = active_exception();
  core::Core::Outcome outcome = core::Core::Outcome::Taken;
  switch (stop.kind) {
    case K::Fault:
      Trace("  " + core::Describe(stop.fault) + " at " + symbols.Describe(stop.pc));
      if (stop.it_state != 0) engine.SetReg(UC_ARM_REG_XPSR, XpsrWithItState(engine.Reg(UC_ARM_REG_XPSR), stop.it_state));
      outcome = core.RaiseFault(stop.fault, stop.pc, stop.address);
      break;
    case K::Svc: outcome = core.Svc(stop.pc); break;
    case K::Return:
      Trace("  return from " + exc::Name(before) + " with " + Hex(stop.pc));
      outcome = core.ExceptionReturn(stop.pc);
      break;
    case K::Due: core.TakePending(stop.pc); break;
  }
  if (outcome == core::Core::Outcome::LockedUp || core.locked_up()) {
    Trace("  lockup: in " + exc::Name(before));
    return false;
  }
  const std::uint32_t pc = engine.Reg(UC_ARM_REG_PC);
  handed_ = std::pair{pc, p_.counter.count()};
  if (stop.kind == K::Return && core.returned())
    Trace("  back in " + exc::Name(active_exception()) + " at " + symbols.Describe(pc));
  else if (active_exception() != exc::kThread)
    Trace("  enter " + exc::Name(active_exception()) + " at " + symbols.Describe(pc));
  p_.counter.SeeSp(engine.Reg(UC_ARM_REG_SP));
  // Exception entry and return clear the local monitor, the engine's too.
  if (p_.checks.ClearMonitor()) clear_engine_monitor_();
  if (stop.kind == K::Return) p_.counter.AddCycles(core.returned() ? kExceptionReturnCycles : kTailChainCycles);
  else if (active_exception() != before) p_.counter.AddCycles(kExceptionEntryCycles);
  p_.counter.Interrupted();
  return true;
}

// Time passes to the next thing that can wake the core (SysTick's
// interrupt, the next injection); when there is none, the run ends.
bool ExceptionHandOff::Sleep(const SleepStop& stop) {
  core::Core& core = p_.core;
  p_.engine.SetReg(UC_ARM_REG_PC, stop.next_pc);
  if (!(stop.wfe ? core.Wfe() : core.Wfi())) return true;  // an event or a pending exception: no sleep
  Trace(std::string("  ") + (stop.wfe ? "wfe" : "wfi") + ": asleep at " + p_.image.symbols().Describe(stop.next_pc));
  while (!core.Wake()) {
    const auto cycles = core.CyclesToSysTick();
    if (cycles && !core.nvic().pending(exc::kSysTick)) {
      p_.time.WaitCycles(*cycles);  // asleep, the core clock still runs SysTick
    } else if (const auto next = NextInjectionAsleep()) {
      Pend(*next, stop.next_pc);
    } else {
      Trace("  asleep with no wake-up source");
      return false;
    }
  }
  Trace("  woke up");
  if (core.ExceptionDue()) Take(ExceptionStop{ExceptionStop::Kind::Due, stop.next_pc});
  return true;
}

bool ExceptionHandOff::Inject(std::size_t index, std::uint32_t pc) {
  Pend(index, pc);
  if (!p_.core.ExceptionDue()) {
    Trace("  stays pending: disabled, masked or not of a priority that preempts");
    p_.requests.AddToLast(", stays pending: disabled, masked or not of a priority that preempts");
    return true;
  }
  p_.requests.AddToLast(", taken");
  return Take(ExceptionStop{ExceptionStop::Kind::Due, pc});
}

// For a sleeping core: the next injection, to whose time time passes.
std::optional<std::size_t> ExceptionHandOff::NextInjectionAsleep() {
  const auto next = p_.requests.NextInjectionAsleep();
  if (next && p_.requests.injection(*next).at_time) p_.time.WaitUntil(p_.requests.injection(*next).at);
  return next;
}

void ExceptionHandOff::Pend(std::size_t index, std::uint32_t pc) {
  p_.requests.MarkInjected(index);
  const Injection inj = p_.requests.injection(index);
  using K = Injection::Kind;
  // Injected exceptions become pending, as a device's would; the core takes
  // them when they are enabled, unmasked and of a priority that preempts.
  switch (inj.kind) {
    case K::Nmi: p_.core.PendNmi(); break;
    case K::SysTick: p_.core.PendSysTick(); break;
    case K::BusFault: p_.core.PendImpreciseBusFault(); break;
    case K::Irq: p_.core.PendInterrupt(inj.irq); break;
  }
  const std::string what = InjectionName(inj, "imprecise bus error");
  const std::string where = p_.image.symbols().Describe(pc);
  Trace("  injected " + what + " pending at " + where);
  p_.requests.Happened(p_.counter.count(), p_.clock.Now(), what + " injected at " + where);
}

bool ExceptionHandOff::WriteFault(std::uint32_t address, const std::string& why) {
  if (p_.core.write_buffer_disabled()) return false;
  Trace("  bus error, imprecise: " + why + " (" + Hex(address) + ")");
  p_.core.PendImpreciseBusFault();
  return true;
}

}  // namespace sim
