// SysTick, DWT's cycle counter, sleep and the event register.
#include <gtest/gtest.h>

#include "core_rig.h"
#include "sim/core/bit_band.h"

namespace {

using coretest::Rig;
using sim::core::Core;
using sim::core::Reg;
using sim::core::SysTick;
namespace exc = sim::core::exc;
namespace scs = sim::core::scs;
namespace st = sim::core::systick;

// A counter of reload R counts R, R-1, ..., 1, 0 and reloads: one wrap per
// R+1 cycles, the first after CVR cycles.
struct TickCase {
  // State before the run: the reload value and the counter. A current of 0 means a counter just
  // enabled, whose first clock loads the reload value.
  std::uint32_t reload, current;
  std::uint64_t cycles;
  // Times the counter arrives at 0 by counting down, which is what Advance() returns; the initial
  // load from 0 is not one.
  std::uint64_t wraps;
  std::uint32_t current_after;
};
// Take reload 99, current 50 and 753 cycles: the first wrap comes after 50, seven more follow at
// 100 each, and the last three clocks load 99 and count to 97. That makes eight wraps with 97
// left.
const TickCase kTicks[] = {
    {99, 0, 1, 0, 99},           // the first clock loads the reload value
    {99, 0, 100, 1, 0},          // load, then 99 down to 0
    {99, 0, 101, 1, 99},
    {99, 50, 50, 1, 0},
    {99, 50, 49, 0, 1},
    {99, 50, 50 + 100 * 7, 8, 0},
    {99, 50, 50 + 100 * 7 + 3, 8, 97},
    {0, 0, 1000, 0, 0},          // a reload of 0 stops the counter
    {0xFFFFFF, 1, 1, 1, 0},
};

TEST(SysTickCounter, WrapsAndReloadsLikeTheDevice) {
  for (const TickCase& c : kTicks) {
    SCOPED_TRACE(::testing::Message() << "reload " << c.reload << " current " << c.current << " cycles " << c.cycles);
    SysTick t;
    t.WriteRvr(c.reload);
    t.WriteCsr(st::kEnable | st::kClkSource);
    // An enabled counter at 0 loads RVR on its next clock, so setting RVR to the wanted value and
    // advancing once puts it there without a wrap. RVR then gets the real reload value back, which
    // matters only from the next reload on. COUNTFLAG must still be clear at this point for the
    // check at the end to hold.
    if (c.current != 0) {  // reach `current` the way software would: from a reload
      SysTick probe;
      t.WriteRvr(c.current);
      t.Advance(1);
      t.WriteRvr(c.reload);
    }
    ASSERT_EQ(t.cvr(), c.current);
    EXPECT_EQ(t.Advance(c.cycles), c.wraps);
    EXPECT_EQ(t.cvr(), c.current_after);
    EXPECT_EQ((t.PeekCsr() & st::kCountFlag) != 0, c.wraps != 0);
  }
}

TEST(SysTickCounter, StandsStillWhileDisabledAndCountFlagClearsOnRead) {
  Rig r;
  r.Write(scs::SYST_RVR, 9);
  r.core.Advance(100);
  EXPECT_EQ(r.Read(scs::SYST_CVR), 0u);
  EXPECT_EQ(r.Read(scs::SYST_CSR), st::kClkSource);
  r.Write(scs::SYST_CSR, st::kEnable | st::kClkSource);
  // One clock loads 9 and nine more reach 0, so ten cycles give exactly one wrap.
  r.core.Advance(10);
  EXPECT_EQ(r.Read(scs::SYST_CSR), st::kEnable | st::kClkSource | st::kCountFlag);
  EXPECT_EQ(r.Read(scs::SYST_CSR), st::kEnable | st::kClkSource) << "the read cleared COUNTFLAG";
  EXPECT_FALSE(r.core.nvic().pending(exc::kSysTick)) << "TICKINT clear";
  // Three clocks take the counter to 9, 8, 7, so the 0 read below comes from the write and not
  // from the wrap before it.
  r.core.Advance(3);
  r.Write(scs::SYST_CVR, 12345);  // any write clears the counter
  EXPECT_EQ(r.Read(scs::SYST_CVR), 0u);
}

// Firmware written for a part with a reference clock selects it with
// CLKSOURCE clear; with none here, the counter runs from the core clock and
// says so, rather than standing still.
TEST(SysTickCounter, HasNoReferenceClockSoCountsTheCoreClockWhateverClkSourceSays) {
  Rig r;
  EXPECT_EQ(r.Read(scs::SYST_CALIB), 0xC0000000u) << "NOREF and SKEW";
  r.Write(scs::SYST_RVR, 9);
  r.Write(scs::SYST_CSR, st::kEnable);
  EXPECT_EQ(r.Read(scs::SYST_CSR), st::kEnable | st::kClkSource);
  r.core.Advance(10);
  EXPECT_EQ(r.Read(scs::SYST_CSR), st::kEnable | st::kClkSource | st::kCountFlag);
}

TEST(SysTickCounter, TickIntMakesTheExceptionPendingAtTheWrap) {
  Rig r;
  r.Write(scs::SYST_RVR, 999);
  r.Write(scs::SYST_CSR, st::kEnable | st::kTickInt | st::kClkSource);
  // Starting from 0, the load takes one cycle and the count down from 999 another 999. After 999
  // cycles the counter stands at 1, one short of the wrap.
  EXPECT_EQ(r.core.CyclesToSysTick(), 1000u);
  r.core.Advance(999);
  EXPECT_FALSE(r.core.nvic().pending(exc::kSysTick));
  EXPECT_EQ(r.core.CyclesToSysTick(), 1u);
  r.core.Advance(1);
  EXPECT_TRUE(r.core.nvic().pending(exc::kSysTick));
  ASSERT_TRUE(r.core.TakePending(0x200));
  // The low nine bits of xPSR hold the number of the exception being handled.
  EXPECT_EQ(r.cpu.Get(Reg::XPSR) & 0x1FF, exc::kSysTick);
}

TEST(CycleCounter, CountsOnlyWithTrcenaAndCyccntena) {
  Rig r;
  r.core.Advance(50);
  // Neither of the first two stretches may count: the first has both enables clear, the second
  // only CYCCNTENA. The 50 read further down is therefore the third stretch alone.
  r.Write(sim::core::dwt::CTRL, 1);
  r.core.Advance(50);
  EXPECT_EQ(r.Read(sim::core::dwt::CYCCNT), 0u) << "DEMCR.TRCENA clear";
  r.Write(scs::DEMCR, sim::core::dwt::kDemcrTrcEna);
  r.core.Advance(50);
  EXPECT_EQ(r.Read(sim::core::dwt::CYCCNT), 50u);
  // 0xFFFFFFF0 + 0x20 is 0x100000010, of which 32 bits keep 0x10.
  r.Write(sim::core::dwt::CYCCNT, 0xFFFFFFF0);
  r.core.Advance(0x20);
  EXPECT_EQ(r.Read(sim::core::dwt::CYCCNT), 0x10u) << "wraps at 32 bits";
  EXPECT_EQ(r.Read(sim::core::dwt::CTRL), 0x40000001u);
}

TEST(Sleep, WfeConsumesAnEventAndSleepsWithoutOne) {
  Rig r;
  // The event register is a single flag. The first Wfe() uses it up and returns false, meaning no
  // sleep; the second finds it clear and sleeps until the next Sev().
  r.core.Sev();
  EXPECT_FALSE(r.core.Wfe()) << "the event register was set";
  EXPECT_TRUE(r.core.Wfe());
  EXPECT_TRUE(r.core.asleep());
  EXPECT_FALSE(r.core.Wake());
  r.core.Sev();
  EXPECT_TRUE(r.core.Wake());
}

TEST(Sleep, WfiWakesForAMaskedInterruptButDoesNotTakeIt) {
  Rig r;
  r.Write(scs::ISER0, 1);
  // PRIMASK holds back the taking of an interrupt, not the wake-up. Firmware relies on this to
  // sleep inside a critical section and run the handler after leaving it.
  r.cpu.Set(Reg::PRIMASK, 1);
  EXPECT_TRUE(r.core.Wfi());
  EXPECT_FALSE(r.core.Wake());
  r.core.PendInterrupt(0);
  EXPECT_TRUE(r.core.Wake());
  EXPECT_FALSE(r.core.ExceptionDue()) << "PRIMASK still holds it";
  r.cpu.Set(Reg::PRIMASK, 0);
  EXPECT_TRUE(r.core.ExceptionDue());
}

TEST(Sleep, WfiDoesNotWakeForADisabledInterrupt) {
  Rig r;
  EXPECT_TRUE(r.core.Wfi());
  r.core.PendInterrupt(5);
  EXPECT_FALSE(r.core.Wake());
  EXPECT_FALSE(r.core.CanWakeItself());
}

TEST(Sleep, SevOnPendLetsANewPendingInterruptWakeWfe) {
  Rig r;
  r.Write(scs::SCR, sim::core::scr::kSevOnPend);
  EXPECT_TRUE(r.core.Wfe());
  // The event comes from the interrupt becoming pending, so no enable is needed; WFI in the test
  // above stays asleep in the same situation.
  r.core.PendInterrupt(5);  // disabled, but SEVONPEND makes it an event
  EXPECT_TRUE(r.core.Wake());
}

TEST(Sleep, SleepOnExitSleepsWhenTheLastHandlerReturns) {
  Rig r;
  r.Write(scs::SCR, sim::core::scr::kSleepOnExit);
  ASSERT_EQ(r.core.Svc(0x200), Core::Outcome::Taken);
  // 0xFFFFFFF9 returns to Thread mode on the main stack. With no handler left to run, SLEEPONEXIT
  // puts the core to sleep as part of the return, which still reports Taken.
  ASSERT_EQ(r.core.ExceptionReturn(0xFFFFFFF9), Core::Outcome::Taken);
  EXPECT_TRUE(r.core.asleep());
}

TEST(BitBand, AliasWordsStandForSingleBits) {
  using sim::core::BitBandBit;
  // Each bit has a word of its own in the alias region: 32 alias bytes per real byte and 4 per
  // bit. Byte 0x2003, bit 7 therefore becomes bit 3 * 8 + 7 = 31 of the word at 0x20002000.
  const auto t = BitBandBit(0x22000000 + 0x2000 * 32 + 5 * 4);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->word, 0x20002000u);
  EXPECT_EQ(t->bit, 5u);
  const auto u = BitBandBit(0x22000000 + 0x2003 * 32 + 7 * 4);
  EXPECT_EQ(u->word, 0x20002000u);
  EXPECT_EQ(u->bit, 31u);
  EXPECT_EQ(sim::core::BitBandWrite(0x100, 5, 0xFF), 0x120u) << "only bit 0 of the value";
  // Bit 0 of the value 2 is clear, so this write clears bit 8.
  EXPECT_EQ(sim::core::BitBandWrite(0x120, 8, 2), 0x020u);
  EXPECT_EQ(sim::core::BitBandRead(0x20, 5), 1u);
  // The alias region spans 32 MB; the first address past it and the last word before it must both
  // give no result.
  EXPECT_FALSE(BitBandBit(0x22000000 + 0x02000000).has_value());
  EXPECT_FALSE(BitBandBit(0x21FFFFFC).has_value());
}

}  // namespace
