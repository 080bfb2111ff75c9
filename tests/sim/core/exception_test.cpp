// Exception entry and return: frames, EXC_RETURN, unstacking, INVPC,
// tail-chaining, FP context, vectors.
#include <gtest/gtest.h>

#include <ostream>

#include "core_rig.h"

namespace {

using coretest::FakeCpu;
using coretest::Rig;
using sim::core::Core;
using sim::core::Reg;
namespace exc = sim::core::exc;
namespace cfsr = sim::core::cfsr;
namespace hfsr = sim::core::hfsr;
namespace scs = sim::core::scs;

// Chosen below 0x400, where FakeCpu's handlers start, so a PC equal to it shows that the
// interrupted code was resumed and no handler entered.
constexpr std::uint32_t kRet = 0x00000200;  // the interrupted code's next instruction

// One row serves two tests: Entry checks the frame that is pushed, ExceptionReturn checks that
// popping the same frame gives the starting state back.
struct EntryCase {
  const char* name;
  // CONTROL bit 1 selects PSP and bit 2 (FPCA) asks for an FP frame, so 6 is both. CCR 0x200 is
  // STKALIGN. FPCCR 0xC0000000 turns on automatic and lazy FP stacking, 0x80000000 automatic
  // stacking alone.
  std::uint32_t control, msp, psp, ccr, fpccr;
  bool nested;                // in a handler already (SVCall active, IPSR 11)
  std::uint32_t exc_return;   // LR in the handler
  bool on_process;            // the frame lies on PSP
  // A basic frame is 0x20 bytes, one with FP state 0x68. For ThreadMainRealigned, 0x200007FC -
  // 0x20 = 0x200007DC, rounded down to 0x200007D8. For ThreadProcessFp, 0x20000C04 - 0x68 =
  // 0x20000B9C, rounded down to 0x20000B98 although its CCR is 0.
  std::uint32_t frame;        // its address
  bool realigned;             // stacked xPSR bit 9
};

// The frame sits below the stack pointer, 8-byte aligned when STKALIGN or an
// FP frame asks for it; EXC_RETURN names the mode, stack and frame type.
const EntryCase kEntries[] = {
    {"ThreadMainAligned", 0, 0x20000800, 0, 0x200, 0xC0000000, false, 0xFFFFFFF9, false, 0x200007E0, false},
    {"ThreadMainRealigned", 0, 0x200007FC, 0, 0x200, 0xC0000000, false, 0xFFFFFFF9, false, 0x200007D8, true},
    {"ThreadMainNoStkAlign", 0, 0x200007FC, 0, 0x000, 0xC0000000, false, 0xFFFFFFF9, false, 0x200007DC, false},
    {"ThreadProcess", 2, 0x20000800, 0x20000C00, 0x200, 0xC0000000, false, 0xFFFFFFFD, true, 0x20000BE0, false},
    {"Nested", 0, 0x20000700, 0, 0x200, 0xC0000000, true, 0xFFFFFFF1, false, 0x200006E0, false},
    {"ThreadMainFpLazy", 4, 0x20000800, 0, 0x200, 0xC0000000, false, 0xFFFFFFE9, false, 0x20000798, false},
    {"ThreadMainFpEager", 4, 0x20000800, 0, 0x200, 0x80000000, false, 0xFFFFFFE9, false, 0x20000798, false},
    {"ThreadProcessFp", 6, 0x20000800, 0x20000C04, 0x000, 0xC0000000, false, 0xFFFFFFED, true, 0x20000B98, true},
    {"NestedFp", 4, 0x20000700, 0, 0x200, 0xC0000000, true, 0xFFFFFFE1, false, 0x20000698, false},
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

// The state a case enters with: its stacks, CONTROL and FP configuration,
// and caller-saved registers whose stacked copies can be told apart.
void Prepare(Rig& r, const EntryCase& c) {
  // Counts up from R0, so it needs Reg to number R0 to R3 consecutively; they get 0xA0 to 0xA3.
  for (unsigned i = 0; i < 4; ++i) r.cpu.Set(static_cast<Reg>(static_cast<unsigned>(Reg::R0) + i), 0xA0 + i);
  r.cpu.Set(Reg::R12, 0xAC);
  r.cpu.Set(Reg::LR, 0xAE);
  r.Write(scs::CCR, c.ccr);
  r.Write(scs::FPCCR, c.fpccr);
  // Grants full access to coprocessors 10 and 11, the FPU. Without it, the FP use that the return
  // test makes inside the handler would be refused with a fault.
  r.Write(scs::CPACR, 0x00F00000);
  // The stack pointers and CONTROL have to be set after the Rig is built, because its Reset loads
  // MSP from vector 0 and zeroes CONTROL.
  r.cpu.Set(Reg::MSP, c.msp);
  r.cpu.Set(Reg::PSP, c.psp);
  r.cpu.Set(Reg::CONTROL, c.control);
}

class Entry : public ::testing::TestWithParam<EntryCase> {};

// Enters one exception from the prepared state, then reads the frame back out of memory word by
// word. Expected addresses come from the table and not from the resulting stack pointer, so a
// wrong adjustment cannot hide itself.
TEST_P(Entry, PushesTheFrameAndSetsExcReturn) {
  const EntryCase& c = GetParam();
  Rig r;
  Prepare(r, c);
  for (unsigned i = 0; i < 16; ++i) r.cpu.Set(sim::core::S(i), 0x3F800000 + i);
  r.cpu.Set(Reg::FPSCR, 0x03000000);
  if (c.nested) {
    // SVCall is made active by hand, without a frame of its own. That takes two writes, IPSR in
    // the register file and the active bit in SHCSR, since the core model and the FakeCpu each
    // hold a part of that state.
    r.cpu.Set(Reg::XPSR, 0x01000000 | exc::kSvcall);
    r.Write(scs::SHCSR, sim::core::shcsr::kSvcallAct);
    r.Write(scs::SHPR2, 0x80000000);
  }
  r.core.PendPendSv();
  if (c.nested) r.core.PendNmi();  // PendSV cannot preempt SVCall: NMI can
  ASSERT_TRUE(r.core.TakePending(kRet));
  const unsigned taken = c.nested ? exc::kNmi : exc::kPendSv;

  EXPECT_EQ(r.cpu.Get(Reg::LR), c.exc_return);
  EXPECT_EQ(r.cpu.Get(c.on_process ? Reg::PSP : Reg::MSP), c.frame);
  EXPECT_EQ(r.cpu.Get(c.on_process ? Reg::MSP : Reg::PSP), c.on_process ? c.msp : c.psp) << "the other stack moved";
  EXPECT_EQ(r.cpu.Get(Reg::PC), FakeCpu::Handler(taken));
  EXPECT_EQ(r.cpu.Get(Reg::XPSR) & 0x1FF, taken);
  EXPECT_EQ(r.cpu.Get(Reg::CONTROL) & 6u, 0u) << "SPSEL and FPCA clear in the handler";
  // Stacking order from the lowest address: R0 to R3, R12, LR. The return address follows at
  // offset 24 and xPSR at 28.
  const std::uint32_t expect[6] = {0xA0, 0xA1, 0xA2, 0xA3, 0xAC, 0xAE};
  for (unsigned i = 0; i < 6; ++i) {
    EXPECT_EQ(r.cpu.mem(c.frame + 4 * i), expect[i]) << "frame word " << i;
  }
  EXPECT_EQ(r.cpu.mem(c.frame + 24), kRet);
  const std::uint32_t stacked_xpsr = r.cpu.mem(c.frame + 28);
  EXPECT_EQ((stacked_xpsr >> 9) & 1u, c.realigned ? 1u : 0u);
  // The stacked IPSR names the context that was interrupted, 0 for thread mode or 11 for SVCall,
  // and not the exception being taken.
  EXPECT_EQ(stacked_xpsr & 0x1FF, c.nested ? exc::kSvcall : 0u);
  if ((c.control & 4u) != 0) {
    const bool lazy = (c.fpccr & sim::core::fpccr::kLspEn) != 0;
    EXPECT_EQ(r.core.fpccr() & sim::core::fpccr::kLspAct, lazy ? 1u : 0u);
    if (lazy) {
      // Lazy stacking reserves the FP area and records its address. With a basic frame of 0x20
      // bytes below it, s0's slot is at frame + 0x20. FakeCpu's SRAM starts zeroed, so a zero
      // there means that nothing was written.
      EXPECT_EQ(r.Read(scs::FPCAR), c.frame + 0x20);
      EXPECT_EQ(r.cpu.mem(c.frame + 0x20), 0u) << "lazy: s0 not stacked yet";
    } else {
      EXPECT_EQ(r.cpu.mem(c.frame + 0x20), 0x3F800000u);
      // s15 was set to 0x3F800000 + 15 and lies at 0x20 + 60 = 0x5C, directly below FPSCR at 0x60.
      EXPECT_EQ(r.cpu.mem(c.frame + 0x20 + 15 * 4), 0x3F80000Fu);
      EXPECT_EQ(r.cpu.mem(c.frame + 0x60), 0x03000000u) << "FPSCR";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, Entry, ::testing::ValuesIn(kEntries),
                         [](const auto& p) { return std::string(p.param.name); });

// Makes the round trip for the rows of kEntries: enter, overwrite registers as a handler would,
// return, and compare with the values from before entry. A new Rig per row keeps active and
// pending state from leaking into the next one.
TEST(ExceptionReturn, UnstacksRegistersStackAndControl) {
  for (const EntryCase& c : kEntries) {
    SCOPED_TRACE(c.name);
    Rig r;
    Prepare(r, c);
    r.cpu.Set(sim::core::S(0), 0x11111111);
    // Sets Z, C, Thumb and two IT bits. Bit 9 is left clear because the stacked copy uses it as
    // the realignment mark, which must not show up in the restored xPSR.
    const std::uint32_t xpsr_before = 0x61000C00 | (c.nested ? exc::kSvcall : 0u);  // flags and IT bits
    r.cpu.Set(Reg::XPSR, xpsr_before);
    if (c.nested) {
      r.Write(scs::SHCSR, sim::core::shcsr::kSvcallAct);
      r.Write(scs::SHPR2, 0x80000000);
      r.core.PendNmi();
    } else {
      r.core.PendPendSv();
    }
    ASSERT_TRUE(r.core.TakePending(kRet));
    // The handler uses FP (the lazy state is saved then) and clobbers all.
    if ((c.control & 4u) != 0) {
      // Must come before s0 is overwritten: with a lazy frame this call is what stores the old s0,
      // 0x11111111, into the reserved slot. After the overwrite it would save 0x22222222, and the
      // return would restore that. An empty result means that the FP instruction may proceed.
      ASSERT_FALSE(r.core.BeforeFpInstruction().has_value());
    }
    r.cpu.Set(sim::core::S(0), 0x22222222);
    for (Reg reg : {Reg::R0, Reg::R1, Reg::R2, Reg::R3, Reg::R12}) r.cpu.Set(reg, 0xDEAD);
    ASSERT_EQ(r.core.ExceptionReturn(r.cpu.Get(Reg::LR)), Core::Outcome::Taken);

    EXPECT_EQ(r.cpu.Get(Reg::PC), kRet);
    EXPECT_EQ(r.cpu.Get(Reg::R0), 0xA0u);
    EXPECT_EQ(r.cpu.Get(Reg::R12), 0xACu);
    EXPECT_EQ(r.cpu.Get(Reg::LR), 0xAEu);
    EXPECT_EQ(r.cpu.Get(Reg::XPSR), xpsr_before) << "flags, IT state and IPSR come back";
    // For ThreadMainRealigned the frame ends at 0x200007D8 + 0x20 = 0x200007F8; the stacked bit 9
    // then adds the 4 bytes back, giving 0x200007FC.
    EXPECT_EQ(r.cpu.Get(Reg::MSP), c.msp) << "realignment undone";
    EXPECT_EQ(r.cpu.Get(Reg::PSP), c.psp);
    // CONTROL is not in the frame. SPSEL and FPCA have to be rebuilt from EXC_RETURN, whose bit 2
    // gives the stack and whose bit 4, when clear, an FP frame.
    EXPECT_EQ(r.cpu.Get(Reg::CONTROL), c.control);
    if ((c.control & 4u) != 0) {
      EXPECT_EQ(r.cpu.Get(sim::core::S(0)), 0x11111111u);
    }
    EXPECT_TRUE(r.core.thumb());
  }
}

// Relies on lazy stacking being on after reset, as FPCCR is not written here. s3's slot in memory
// still holds 0, so a return that loaded the FP area would replace 0x1234 with 0.
TEST(ExceptionReturn, ALazyFrameTheHandlerNeverUsedRestoresNothing) {
  Rig r;
  r.Write(scs::CPACR, 0x00F00000);
  r.cpu.Set(Reg::CONTROL, 4);
  r.cpu.Set(sim::core::S(3), 0x1234);
  r.core.PendPendSv();
  ASSERT_TRUE(r.core.TakePending(kRet));
  ASSERT_EQ(r.core.ExceptionReturn(0xFFFFFFE9), Core::Outcome::Taken);
  EXPECT_EQ(r.cpu.Get(sim::core::S(3)), 0x1234u) << "the frame's empty slot was not loaded";
  EXPECT_EQ(r.core.fpccr() & sim::core::fpccr::kLspAct, 0u);
  EXPECT_EQ(r.cpu.Get(Reg::MSP), FakeCpu::kStackTop);
}

// INVPC: taken in place of the return on the frame that is there, LR the
// value that failed; the returning exception is no longer active.
struct InvpcCase {
  const char* name;
  // Handed to ExceptionReturn directly in place of the LR that entry produced. The first two rows
  // are malformed in themselves; the last two are well formed and fail because a second exception
  // is active while CCR does not permit that.
  std::uint32_t exc_return;
  bool two_active;  // PendSV returns while SVCall is active below it
};
const InvpcCase kInvpc[] = {
    {"ReservedMode", 0xFFFFFFF5, false},
    {"ReservedUpperBits", 0xFFFFFF79, false},
    {"ThreadWhileAnotherIsActive", 0xFFFFFFF9, true},
    {"ProcessWhileAnotherIsActive", 0xFFFFFFFD, true},
};

void PrintTo(const InvpcCase& c, std::ostream* out) { *out << c.name; }

class Invpc : public ::testing::TestWithParam<InvpcCase> {};

// The return has to deactivate PendSV and then enter UsageFault as a tail-chain. The stack pointer
// noted between entry and return proves that no second frame was pushed.
TEST_P(Invpc, RaisesUsageFaultOnTheSameFrame) {
  const InvpcCase& c = GetParam();
  Rig r;
  r.Write(scs::SHCSR, sim::core::shcsr::kUsgFaultEna);
  r.Write(scs::SHPR3, 0x00800000);  // PendSV below UsageFault
  if (c.two_active) {
    r.Write(scs::SHPR2, 0xC0000000);
    // Repeats the UsageFault enable because a write to SHCSR replaces the enable bits; writing the
    // active bit alone would turn the fault off and escalate it to HardFault.
    r.Write(scs::SHCSR, sim::core::shcsr::kUsgFaultEna | sim::core::shcsr::kSvcallAct);
    // PendSV at 0x40 is more urgent than SVCall at 0xC0, so it can preempt, yet still less urgent
    // than UsageFault, which stays at its reset priority 0.
    r.Write(scs::SHPR3, 0x00400000);
    r.cpu.Set(Reg::XPSR, 0x01000000 | exc::kSvcall);
  }
  r.core.PendPendSv();
  ASSERT_TRUE(r.core.TakePending(kRet));
  const std::uint32_t msp = r.cpu.Get(Reg::MSP);
  ASSERT_EQ(r.core.ExceptionReturn(c.exc_return), Core::Outcome::Taken);
  EXPECT_EQ(r.cpu.Get(Reg::XPSR) & 0x1FF, exc::kUsageFault);
  EXPECT_EQ(r.core.cfsr(), cfsr::kInvPc);
  EXPECT_EQ(r.cpu.Get(Reg::LR), c.exc_return);
  EXPECT_EQ(r.cpu.Get(Reg::MSP), msp) << "no frame pushed or popped";
  EXPECT_FALSE(r.core.nvic().active(exc::kPendSv));
}

INSTANTIATE_TEST_SUITE_P(Returns, Invpc, ::testing::ValuesIn(kInvpc),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ExceptionReturn, NonBaseThreadEnableAllowsTheReturnToThread) {
  Rig r;
  // Bit 0 is NONBASETHRDENA, which permits a return to thread mode while another exception is
  // active; 0x200 keeps STKALIGN on.
  r.Write(scs::CCR, 0x201);
  r.Write(scs::SHPR2, 0xC0000000);
  r.Write(scs::SHCSR, sim::core::shcsr::kSvcallAct);
  r.Write(scs::SHPR3, 0x00400000);
  r.cpu.Set(Reg::XPSR, 0x01000000 | exc::kSvcall);
  r.core.PendPendSv();
  ASSERT_TRUE(r.core.TakePending(kRet));
  // Entry stacked SVCall's number, 11, in this word. A return to thread mode needs a stacked IPSR
  // of 0, so the frame is edited, with just the Thumb bit kept.
  r.cpu.set_mem(r.cpu.Get(Reg::MSP) + 28, 0x01000000);  // a frame that says thread mode
  ASSERT_EQ(r.core.ExceptionReturn(0xFFFFFFF9), Core::Outcome::Taken);
  EXPECT_EQ(r.core.cfsr(), 0u);
  EXPECT_EQ(r.cpu.Get(Reg::PC), kRet);
  EXPECT_TRUE(r.core.nvic().active(exc::kSvcall));
}

// A single frame, pushed by Svc, serves three handlers in a row. MSP must stay put through two
// returns, and the third one unstacks to kRet.
TEST(ExceptionReturn, TailChainsIntoThePendingExceptionWithoutUnstacking) {
  Rig r;
  r.Write(scs::SHPR2, 0x80000000);  // SVCall 0x80
  r.Write(scs::SHPR3, 0x00E00000);  // PendSV 0xE0
  r.Write(scs::IPR0 + 0, 0x0000C000);  // IRQ1 0xC0
  r.Write(scs::ISER0, 1u << 1);
  ASSERT_EQ(r.core.Svc(kRet), Core::Outcome::Taken);
  const std::uint32_t msp = r.cpu.Get(Reg::MSP);
  r.core.PendPendSv();
  r.core.PendInterrupt(1);
  EXPECT_FALSE(r.core.ExceptionDue()) << "both are below SVCall";
  ASSERT_EQ(r.core.ExceptionReturn(0xFFFFFFF9), Core::Outcome::Taken);
  EXPECT_EQ(r.cpu.Get(Reg::XPSR) & 0x1FF, exc::kIrq0 + 1) << "IRQ1 (0xC0) before PendSV (0xE0)";
  EXPECT_EQ(r.cpu.Get(Reg::LR), 0xFFFFFFF9u);
  EXPECT_EQ(r.cpu.Get(Reg::MSP), msp);
  ASSERT_EQ(r.core.ExceptionReturn(0xFFFFFFF9), Core::Outcome::Taken);
  EXPECT_EQ(r.cpu.Get(Reg::XPSR) & 0x1FF, exc::kPendSv);
  EXPECT_EQ(r.cpu.Get(Reg::MSP), msp);
  ASSERT_EQ(r.core.ExceptionReturn(0xFFFFFFF9), Core::Outcome::Taken);
  EXPECT_EQ(r.cpu.Get(Reg::PC), kRet);
  EXPECT_EQ(r.cpu.Get(Reg::MSP), FakeCpu::kStackTop);
}

// FAULTMASK is set after entry, as a handler would do it; set earlier, it would keep SVCall from
// being taken.
TEST(ExceptionReturn, ClearsFaultmaskExceptFromNmi) {
  Rig r;
  ASSERT_EQ(r.core.Svc(kRet), Core::Outcome::Taken);
  r.cpu.Set(Reg::FAULTMASK, 1);
  ASSERT_EQ(r.core.ExceptionReturn(0xFFFFFFF9), Core::Outcome::Taken);
  EXPECT_EQ(r.cpu.Get(Reg::FAULTMASK), 0u);

  r.core.PendNmi();
  ASSERT_TRUE(r.core.TakePending(kRet));
  r.cpu.Set(Reg::FAULTMASK, 1);
  ASSERT_EQ(r.core.ExceptionReturn(0xFFFFFFF9), Core::Outcome::Taken);
  EXPECT_EQ(r.cpu.Get(Reg::FAULTMASK), 1u);
}

TEST(Vectors, AnEvenVectorEntersWithThumbClearAndThenFaultsInvstate) {
  Rig r;
  // vector() hands out a reference into the flash array, which gets round the refusal of WriteWord
  // to write there.
  r.cpu.vector(exc::kPendSv) = 0x480;  // bit 0 clear
  r.core.PendPendSv();
  ASSERT_TRUE(r.core.TakePending(kRet));
  EXPECT_FALSE(r.core.thumb());
  // Entry itself succeeds with Thumb clear. The test plays the part of the instruction step that
  // then fails, so the PC passed here, 0x480, is the return address in the second frame.
  ASSERT_EQ(r.core.RaiseFault(sim::core::Fault::InvalidState, r.cpu.Get(Reg::PC)), Core::Outcome::Taken);
  EXPECT_EQ(r.cpu.Get(Reg::XPSR) & 0x1FF, exc::kHardFault) << "UsageFault disabled: escalated";
  EXPECT_EQ(r.core.hfsr(), hfsr::kForced);
  EXPECT_EQ(r.core.cfsr(), cfsr::kInvState);
  const std::uint32_t frame = r.cpu.Get(Reg::MSP);
  EXPECT_EQ(r.cpu.mem(frame + 24), 0x480u);
  EXPECT_EQ(r.cpu.mem(frame + 28) & sim::core::xpsr::kThumb, 0u) << "the stacked EPSR.T is clear";
  EXPECT_TRUE(r.core.thumb());
}

TEST(Vectors, VtorMovesTheTableAndAnUnreadableVectorIsAHardFault) {
  Rig r;
  r.cpu.set_mem(0x20003000 + 4 * exc::kPendSv, 0x501);
  r.cpu.set_mem(0x20003000 + 4 * exc::kHardFault, 0x601);
  r.Write(scs::VTOR, 0x20003000);
  r.core.PendPendSv();
  ASSERT_TRUE(r.core.TakePending(kRet));
  EXPECT_EQ(r.cpu.Get(Reg::PC), 0x500u);

  Rig bad;
  // The failed read of PendSV's vector becomes a HardFault with VECTTBL set, and its own vector is
  // looked up through the same bad table. TakePending still reports true on the way into lock-up.
  bad.Write(scs::VTOR, 0x30000000);  // nothing answers there
  bad.core.PendPendSv();
  ASSERT_TRUE(bad.core.TakePending(kRet));
  EXPECT_TRUE(bad.core.locked_up()) << "HardFault's vector cannot be read either";
  EXPECT_EQ(bad.core.hfsr(), hfsr::kVectTbl);
}

// The derived fault arrives late: taken on the frame (what of it could be
// written), the exception that was being entered stays pending.
TEST(Stacking, AFrameBelowSramIsAStackingFaultTakenInPlaceOfTheException) {
  Rig r;
  // A 32-byte frame would start at 0x1FFFFFF0: its four lower words fall outside SRAM and fail,
  // the four upper ones can be written.
  r.cpu.Set(Reg::MSP, FakeCpu::kSramBase + 0x10);  // no room for 32 bytes
  r.core.PendPendSv();
  ASSERT_TRUE(r.core.TakePending(kRet));
  EXPECT_FALSE(r.core.locked_up());
  EXPECT_EQ(r.core.active_exception(), exc::kHardFault) << "BusFault is disabled at reset";
  EXPECT_EQ(r.core.cfsr(), cfsr::kStkErr);
  EXPECT_EQ(r.core.hfsr(), hfsr::kForced);
  EXPECT_EQ(r.cpu.Get(Reg::MSP), FakeCpu::kSramBase - 0x10) << "the stack pointer moved all the same";
  EXPECT_EQ(r.cpu.Get(Reg::LR), 0xFFFFFFF9u);
  EXPECT_TRUE(r.core.nvic().pending(exc::kPendSv));

  // NMI preempting HardFault: the derived fault would have to preempt
  // HardFault, which nothing does but NMI: lock-up.
  Rig h;
  h.core.RaiseFault(sim::core::Fault::UndefinedInstruction, kRet);
  ASSERT_EQ(h.core.active_exception(), exc::kHardFault);
  // Moved after HardFault has been entered, so that the first frame is stacked properly and only
  // NMI's stacking fails.
  h.cpu.Set(Reg::MSP, FakeCpu::kSramBase + 0x10);
  h.core.PendNmi();
  h.core.TakePending(kRet);
  EXPECT_TRUE(h.core.locked_up());
}

// Builds the Core itself and not a Rig, whose constructor has already called Reset, so that the
// masks are nonzero beforehand and their zeros are Reset's work.
TEST(Reset, LoadsStackAndPcAndClearsTheMasks) {
  FakeCpu cpu;
  cpu.Set(Reg::PRIMASK, 1);
  cpu.Set(Reg::FAULTMASK, 1);
  cpu.Set(Reg::BASEPRI, 0x40);
  cpu.Set(Reg::CONTROL, 3);
  Core core(cpu);
  core.Reset();
  EXPECT_EQ(cpu.Get(Reg::MSP), FakeCpu::kStackTop);
  // Vector 1 holds 0x101: bit 0 goes to the Thumb state and the rest, 0x100, to PC.
  EXPECT_EQ(cpu.Get(Reg::PC), 0x100u);
  EXPECT_EQ(cpu.Get(Reg::LR), 0xFFFFFFFFu);
  EXPECT_EQ(cpu.Get(Reg::XPSR), 0x01000000u);
  for (Reg reg : {Reg::PRIMASK, Reg::FAULTMASK, Reg::BASEPRI, Reg::CONTROL}) {
    EXPECT_EQ(cpu.Get(reg), 0u);
  }
  EXPECT_TRUE(core.thumb());

  cpu.vector(1) = 0x100;  // an even reset vector
  core.Reset();
  EXPECT_FALSE(core.thumb());
  EXPECT_FALSE(core.locked_up()) << "not lock-up: the first instruction faults";
}

}  // namespace
