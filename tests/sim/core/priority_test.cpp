// Priorities, masks and escalation: which exception the core takes, and
// where a fault ends up.
#include <gtest/gtest.h>

#include <ostream>

#include "core_rig.h"

namespace {

using coretest::Rig;
using sim::core::Core;
using sim::core::Fault;
using sim::core::Reg;
namespace exc = sim::core::exc;
namespace scs = sim::core::scs;
namespace hfsr = sim::core::hfsr;

// What is taken at an instruction boundary, given the masks, the running
// exception and what is pending. 0: nothing.
struct TakeCase {
  const char* name;
  // prigroup is the bare field value; the test shifts it into AIRCR bits 10:8. The masks are
  // register values, with 0 meaning no masking.
  std::uint32_t primask, faultmask, basepri, prigroup;
  unsigned running;               // active exception (0: thread), priority 0x40 if configurable
  std::vector<std::pair<unsigned, std::uint32_t>> pending;  // IRQ number, priority
  bool nmi;
  unsigned taken;                 // exception number
};

// A lower number is more urgent, and a BASEPRI of 0x40 holds 0x40 itself as well as whatever is
// numerically higher. In SubpriorityOrdersThePendingOnes, PRIGROUP 6 puts 0x40 and 0x20 into the
// same group, so the subpriority decides and IRQ5 goes first.
const TakeCase kTakes[] = {
    {"EnabledIrqFromThread", 0, 0, 0, 0, 0, {{3, 0x80}}, false, exc::kIrq0 + 3},
    {"HighestPriorityFirst", 0, 0, 0, 0, 0, {{3, 0x80}, {5, 0x20}}, false, exc::kIrq0 + 5},
    {"EqualPriorityLowerNumberFirst", 0, 0, 0, 0, 0, {{9, 0x40}, {4, 0x40}}, false, exc::kIrq0 + 4},
    {"PrimaskHoldsIrqs", 1, 0, 0, 0, 0, {{3, 0x00}}, false, 0},
    {"PrimaskLetsNmiIn", 1, 0, 0, 0, 0, {{3, 0x00}}, true, exc::kNmi},
    {"FaultmaskHoldsIrqs", 0, 1, 0, 0, 0, {{3, 0x00}}, false, 0},
    {"FaultmaskLetsNmiIn", 0, 1, 0, 0, 0, {}, true, exc::kNmi},
    {"BasepriHoldsItsLevel", 0, 0, 0x40, 0, 0, {{3, 0x40}}, false, 0},
    {"BasepriHoldsLower", 0, 0, 0x40, 0, 0, {{3, 0x80}}, false, 0},
    {"BasepriLetsHigherIn", 0, 0, 0x40, 0, 0, {{3, 0x20}}, false, exc::kIrq0 + 3},
    // Only bits 7:5 of BASEPRI are implemented: 0x1F is 0, no mask at all.
    {"BasepriOfUnimplementedBitsMasksNothing", 0, 0, 0x1F, 0, 0, {{3, 0xE0}}, false, exc::kIrq0 + 3},
    {"SamePriorityDoesNotPreempt", 0, 0, 0, 0, exc::kIrq0 + 1, {{3, 0x40}}, false, 0},
    {"HigherPriorityPreempts", 0, 0, 0, 0, exc::kIrq0 + 1, {{3, 0x20}}, false, exc::kIrq0 + 3},
    // PRIGROUP 6: only bit 7 is group priority, so 0x00 and 0x40 share group 0.
    {"SubpriorityDoesNotPreempt", 0, 0, 0, 6, exc::kIrq0 + 1, {{3, 0x00}}, false, 0},
    // PRIGROUP 5: bits 7:6, so 0x20 is in group 0x00, above 0x40's.
    {"GroupPriorityPreempts", 0, 0, 0, 5, exc::kIrq0 + 1, {{3, 0x20}}, false, exc::kIrq0 + 3},
    {"SubpriorityOrdersThePendingOnes", 0, 0, 0, 6, 0, {{3, 0x40}, {5, 0x20}}, false, exc::kIrq0 + 5},
    {"NmiPreemptsHardFault", 0, 0, 0, 0, exc::kHardFault, {}, true, exc::kNmi},
    {"NothingPreemptsNmi", 0, 0, 0, 0, exc::kNmi, {{3, 0x00}}, false, 0},
};

void PrintTo(const TakeCase& c, std::ostream* out) { *out << c.name; }

class Take : public ::testing::TestWithParam<TakeCase> {};

// Brings the core into the running exception, applies the masks, pends the candidates and then
// makes a single attempt to take one. ExceptionDue and TakePending must agree, and candidates that
// lose must stay pending.
TEST_P(Take, TakesTheExceptionTheArchitectureTakes) {
  const TakeCase& c = GetParam();
  Rig r;
  // 0x05FA is the key that AIRCR demands in its upper half; a write without it is ignored and
  // PRIGROUP would stay 0.
  r.Write(scs::AIRCR, 0x05FA0000 | (c.prigroup << 8));
  if (c.running != 0) {
    if (c.running >= exc::kIrq0) r.EnableIrq(c.running - exc::kIrq0, 0x40);
    if (c.running == exc::kNmi) r.core.PendNmi();
    // A breakpoint goes straight to HardFault, whatever the fault enables say. RaiseFault enters
    // the handler at once and leaves nothing pending, which is why TakePending is skipped for this
    // case below.
    if (c.running == exc::kHardFault) r.core.RaiseFault(Fault::Breakpoint, 0x200);
    if (c.running >= exc::kIrq0) r.core.PendInterrupt(c.running - exc::kIrq0);
    if (c.running != exc::kHardFault) {
      ASSERT_TRUE(r.core.TakePending(0x200));
    }
    ASSERT_EQ(r.Ipsr(), c.running);
  }
  // Masks go on after the running exception has been entered, so that they act on the candidates
  // and cannot hold back the setup.
  r.cpu.Set(Reg::PRIMASK, c.primask);
  r.cpu.Set(Reg::FAULTMASK, c.faultmask);
  r.cpu.Set(Reg::BASEPRI, c.basepri);
  for (const auto& [irq, priority] : c.pending) {
    r.EnableIrq(irq, priority);
    r.core.PendInterrupt(irq);
  }
  if (c.nmi) r.core.PendNmi();
  // Asked before TakePending, which changes the answer: taking the exception clears its pending
  // state and raises the running priority.
  EXPECT_EQ(r.core.ExceptionDue(), c.taken != 0);
  EXPECT_EQ(r.core.TakePending(0x300), c.taken != 0);
  // When nothing is taken, IPSR must still name the exception that was running, or 0 in thread
  // mode.
  EXPECT_EQ(r.Ipsr(), c.taken != 0 ? c.taken : c.running);
  for (const auto& [irq, priority] : c.pending)
    if (exc::kIrq0 + irq != c.taken) {
      EXPECT_TRUE(r.core.nvic().pending(exc::kIrq0 + irq)) << "still pending";
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, Take, ::testing::ValuesIn(kTakes),
                         [](const auto& p) { return std::string(p.param.name); });

// Pending and enabled are separate states: the request made while IRQ7 is disabled is kept in
// ISPR0 and needs no second PendInterrupt. On entry its bit moves from ISPR0 to IABR0.
TEST(Pending, ADisabledInterruptStaysPendingAndIsTakenOnceEnabled) {
  Rig r;
  r.core.PendInterrupt(7);
  EXPECT_FALSE(r.core.ExceptionDue());
  EXPECT_EQ(*r.core.ReadRegister(scs::ISPR0, 4), 1u << 7);
  r.EnableIrq(7, 0xA0);
  ASSERT_TRUE(r.core.TakePending(0x200));
  EXPECT_EQ(r.Ipsr(), exc::kIrq0 + 7);
  EXPECT_EQ(*r.core.ReadRegister(scs::ISPR0, 4), 0u);
  EXPECT_EQ(*r.core.ReadRegister(scs::IABR0, 4), 1u << 7);
}

// Where a synchronous exception ends up: the exception itself, HardFault
// with FORCED, or lock-up.
struct RouteCase {
  const char* name;
  // Ignored when svc is true, as the test then calls Svc and not RaiseFault.
  Fault fault;              // or Breakpoint standing for svc, see below
  bool svc;
  // Written to SHCSR as it is. 0x70000 is bits 16 to 18, the enables of MemManage, BusFault and
  // UsageFault; with 0 these faults escalate to HardFault.
  std::uint32_t shcsr_enables;
  std::uint32_t primask, faultmask;
  unsigned running;         // 0 thread, or an exception taken first
  unsigned expected;        // exception number, 0 for lock-up
  // Whether this step newly sets FORCED. A breakpoint reaches HardFault without it, because that
  // is its own destination and no escalation.
  bool forced;
};

// Handler priorities stay at their reset value 0, so a BusFault inside UsageFault, or an svc
// inside SVCall, cannot preempt and escalates. PRIMASK raises the running priority to 0, which
// HardFault at -1 still beats; FAULTMASK raises it to -1, so HardFault is blocked too and the core
// locks up.
const RouteCase kRoutes[] = {
    {"UsageFaultEnabled", Fault::UndefinedInstruction, false, 0x70000, 0, 0, 0, exc::kUsageFault, false},
    {"UsageFaultDisabledEscalates", Fault::UndefinedInstruction, false, 0, 0, 0, 0, exc::kHardFault, true},
    {"PrimaskEscalatesAnEnabledFault", Fault::Unaligned, false, 0x70000, 1, 0, 0, exc::kHardFault, true},
    {"FaultmaskLocksUp", Fault::UndefinedInstruction, false, 0x70000, 0, 1, 0, 0, false},
    {"BusFaultEnabled", Fault::PreciseDataBusError, false, 0x70000, 0, 0, 0, exc::kBusFault, false},
    {"MemManageEnabled", Fault::InstructionAccess, false, 0x70000, 0, 0, 0, exc::kMemManage, false},
    {"FaultInAFaultOfTheSamePriority", Fault::PreciseDataBusError, false, 0x70000, 0, 0, exc::kUsageFault,
     exc::kHardFault, true},
    {"FaultInHardFaultLocksUp", Fault::UndefinedInstruction, false, 0x70000, 0, 0, exc::kHardFault, 0, false},
    {"FaultInNmiLocksUp", Fault::UndefinedInstruction, false, 0, 0, 0, exc::kNmi, 0, false},
    {"BkptIsHardFault", Fault::Breakpoint, false, 0x70000, 0, 0, 0, exc::kHardFault, false},
    {"SvcFromThread", Fault::Breakpoint, true, 0, 0, 0, 0, exc::kSvcall, false},
    {"SvcInSvcallEscalates", Fault::Breakpoint, true, 0, 0, 0, exc::kSvcall, exc::kHardFault, true},
    {"SvcWithPrimaskEscalates", Fault::Breakpoint, true, 0, 1, 0, 0, exc::kHardFault, true},
    {"SvcInHardFaultLocksUp", Fault::Breakpoint, true, 0, 0, 0, exc::kHardFault, 0, false},
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class Route : public ::testing::TestWithParam<RouteCase> {};

// Enters the running exception first, sets the masks, then raises the fault or svc under test and
// looks at where the core went.
TEST_P(Route, EndsWhereTheArchitectureSays) {
  const RouteCase& c = GetParam();
  Rig r;
  r.Write(scs::SHCSR, c.shcsr_enables);
  // Becomes UsageFault only if the enables written above include it; otherwise it would escalate
  // and the assertion on IPSR below would stop the case.
  if (c.running == exc::kUsageFault) r.core.RaiseFault(Fault::DivideByZero, 0x200);
  if (c.running == exc::kHardFault) r.core.RaiseFault(Fault::Breakpoint, 0x200);
  if (c.running == exc::kSvcall) r.core.Svc(0x200);
  if (c.running == exc::kNmi) {
    r.core.PendNmi();
    r.core.TakePending(0x200);
  }
  ASSERT_EQ(r.Ipsr(), c.running);
  // HFSR bits are sticky, so the state left by the setup is noted and masked out of the FORCED
  // check.
  const std::uint32_t hfsr_before = r.core.hfsr();
  r.cpu.Set(Reg::PRIMASK, c.primask);
  r.cpu.Set(Reg::FAULTMASK, c.faultmask);
  const Core::Outcome outcome = c.svc ? r.core.Svc(0x300) : r.core.RaiseFault(c.fault, 0x300, 0x60000000);
  if (c.expected == 0) {
    EXPECT_EQ(outcome, Core::Outcome::LockedUp);
    EXPECT_TRUE(r.core.locked_up());
    // After lock-up no handler has been entered, so there is no new exception number or FORCED bit
    // to compare.
    return;
  }
  ASSERT_EQ(outcome, Core::Outcome::Taken);
  EXPECT_EQ(r.Ipsr(), c.expected);
  EXPECT_EQ((r.core.hfsr() & ~hfsr_before & hfsr::kForced) != 0, c.forced);
}

INSTANTIATE_TEST_SUITE_P(Escalation, Route, ::testing::ValuesIn(kRoutes),
                         [](const auto& p) { return std::string(p.param.name); });

// Each fault sets its own status bit (even when escalated) and the address
// register it makes valid.
TEST(FaultStatus, EachFaultSetsItsBitAndAddress) {
  struct Row {
    Fault fault;
    std::uint32_t cfsr, hfsr;
    // 0 means that the row makes no claim about this address register, and the test then does not
    // read it.
    std::uint32_t bfar, mmfar;
  };
  namespace cfsr = sim::core::cfsr;
  // The configurable faults are disabled after reset, so these rows end in HardFault with FORCED
  // while CFSR still names the cause. Breakpoint is the exception: it sets DEBUGEVT and leaves
  // CFSR at 0.
  const Row rows[] = {
      {Fault::UndefinedInstruction, cfsr::kUndefInstr, hfsr::kForced, 0, 0},
      {Fault::InvalidState, cfsr::kInvState, hfsr::kForced, 0, 0},
      {Fault::NoCoprocessor, cfsr::kNoCp, hfsr::kForced, 0, 0},
      {Fault::Unaligned, cfsr::kUnaligned, hfsr::kForced, 0, 0},
      {Fault::DivideByZero, cfsr::kDivByZero, hfsr::kForced, 0, 0},
      {Fault::InstructionBusError, cfsr::kIBusErr, hfsr::kForced, 0, 0},
      {Fault::PreciseDataBusError, cfsr::kPreciseErr | cfsr::kBfarValid, hfsr::kForced, 0x4000C030, 0},
      {Fault::InstructionAccess, cfsr::kIaccViol, hfsr::kForced, 0, 0},
      {Fault::DataAccess, cfsr::kDaccViol | cfsr::kMmarValid, hfsr::kForced, 0, 0x4000C030},
      {Fault::Breakpoint, 0, hfsr::kDebugEvt, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(sim::core::Describe(row.fault));
    Rig r;
    // The same address is passed for each row, even for faults that have none. The exact CFSR
    // comparison below shows that a valid bit appears just for the precise bus error and the data
    // access fault.
    ASSERT_EQ(r.core.RaiseFault(row.fault, 0x200, 0x4000C030), Core::Outcome::Taken);
    EXPECT_EQ(r.Ipsr(), exc::kHardFault);
    EXPECT_EQ(*r.core.ReadRegister(scs::CFSR, 4), row.cfsr);
    EXPECT_EQ(*r.core.ReadRegister(scs::HFSR, 4), row.hfsr);
    if (row.bfar != 0) {
      EXPECT_EQ(*r.core.ReadRegister(scs::BFAR, 4), row.bfar);
    }
    if (row.mmfar != 0) {
      EXPECT_EQ(*r.core.ReadRegister(scs::MMFAR, 4), row.mmfar);
    }
    // Write-one-to-clear.
    r.Write(scs::CFSR, row.cfsr);
    // Writes back exactly the bits that were found set; a register that simply stored the value
    // would read them again instead of 0.
    r.Write(scs::HFSR, row.hfsr);
    EXPECT_EQ(*r.core.ReadRegister(scs::CFSR, 4), 0u);
    EXPECT_EQ(*r.core.ReadRegister(scs::HFSR, 4), 0u);
  }
}

}  // namespace
