// The system register table: reset values, implemented bits, keys,
// write-one-to-clear and the registers that read state the core keeps.
#include <gtest/gtest.h>

#include "core_rig.h"

namespace {

using coretest::Rig;
using sim::core::Core;
using sim::core::Reg;
namespace exc = sim::core::exc;
namespace scs = sim::core::scs;

// The all-ones writes leave the registers away from their reset values, so the reads at the end
// show what Reset() restores and not merely registers nobody touched.
TEST(SystemRegisters, ReadTheirResetValuesAfterReset) {
  Rig r;
  // Dirty everything that can be written, then reset.
  for (const auto& reg : Core::RegisterResets())
    if (reg.address != scs::AIRCR && reg.address != scs::STIR) r.core.WriteRegister(reg.address, 4, 0xFFFFFFFF);
  r.core.Reset();
  const auto regs = Core::RegisterResets();
  // Without this floor an empty or truncated table would pass, since the loop below would have
  // little or nothing to compare.
  EXPECT_GT(regs.size(), 40u);
  for (const auto& reg : regs) {
    EXPECT_EQ(r.Read(reg.address), reg.reset) << reg.name;
  }
}

TEST(SystemRegisters, TheArchitecturalValuesOfThisCore) {
  Rig r;
  EXPECT_EQ(r.Read(scs::CPUID), 0x410FC241u) << "Cortex-M4 r0p1";
  // The register holds the number of 32-interrupt words minus one: 139 interrupts need five words,
  // so it reads 4.
  EXPECT_EQ(r.Read(scs::ICTR), 4u) << "139 interrupts: 5 words of 32";
  EXPECT_EQ(r.Read(scs::CCR), 0x200u) << "STKALIGN";
  EXPECT_EQ(r.Read(scs::FPCCR), 0xC0000000u) << "ASPEN and LSPEN";
  // The key field reads back as 0xFA05, although a write must carry 0x05FA.
  EXPECT_EQ(r.Read(scs::AIRCR), 0xFA050000u);
  EXPECT_EQ(r.Read(scs::ICSR), 1u << 11) << "RETTOBASE with nothing active";
  EXPECT_FALSE(r.core.ReadRegister(0xE000EFD0, 4).has_value()) << "the ID registers are not in the table";
}

TEST(SystemRegisters, PriorityFieldsKeepThreeBitsAndReservedBytesReadZero) {
  Rig r;
  struct Row {
    std::uint32_t address, expected;
  };
  // Each byte is one priority and keeps its top three bits, so 0xFF becomes 0xE0. IPR word 34
  // covers IRQ 136 to 139, and its top byte stays zero. The SHPR words cover exceptions 4 to 15,
  // where 7, 8 to 10 and 13 are reserved: SHPR2 therefore keeps only SVCall's byte, the top one.
  const Row rows[] = {{scs::IPR0, 0xE0E0E0E0}, {scs::IPR0 + 4 * 34, 0x00E0E0E0},  // IRQ 139 does not exist
                      {scs::SHPR1, 0x00E0E0E0}, {scs::SHPR2, 0xE0000000}, {scs::SHPR3, 0xE0E000E0}};
  for (const Row& row : rows) {
    r.Write(row.address, 0xFFFFFFFF);
    EXPECT_EQ(r.Read(row.address), row.expected) << std::hex << row.address;
  }
  // 0x5F & 0xE0 leaves 0x40. IRQ 9 is the second byte of word 2, so the word reads 0x00004000
  // while a byte read at the same address gives 0x40.
  r.Write(scs::IPR0 + 4 * 2 + 1, 0x5F, 1);  // one byte: IRQ 9
  EXPECT_EQ(r.Read(scs::IPR0 + 4 * 2), 0x00004000u);
  EXPECT_EQ(r.Read(scs::IPR0 + 4 * 2 + 1, 1), 0x40u);
  EXPECT_EQ(r.core.nvic().Priority(exc::kIrq0 + 9), 0x40);
}

TEST(SystemRegisters, AircrNeedsItsKey) {
  Rig r;
  // The low half asks for PRIGROUP 5 (bits 8 to 10) and a system reset (bit 2). Neither may take
  // effect, because the upper half is not 0x05FA.
  r.Write(scs::AIRCR, 0x00000504);  // no key: ignored
  EXPECT_EQ(r.Read(scs::AIRCR), 0xFA050000u);
  EXPECT_FALSE(r.core.reset_requested());
  r.Write(scs::AIRCR, 0x05FA0300);
  EXPECT_EQ(r.Read(scs::AIRCR), 0xFA050300u);
  EXPECT_EQ(r.core.nvic().prigroup(), 3u);
  // The request only raises a flag; the core carries on until its owner calls Reset(), which also
  // drops the flag.
  r.Write(scs::AIRCR, 0x05FA0004);
  EXPECT_TRUE(r.core.reset_requested());
  r.core.Reset();
  EXPECT_FALSE(r.core.reset_requested());
  EXPECT_EQ(r.core.nvic().prigroup(), 0u);
}

TEST(SystemRegisters, SetAndClearRegistersOfTheInterrupts) {
  Rig r;
  r.Write(scs::ISER0 + 4, 0x00000005);  // IRQ 32 and 34
  // Word 4 starts at IRQ 128, so the eleven interrupts that exist fill bits 0 to 10: 0x7FF.
  r.Write(scs::ISER0 + 16, 0xFFFFFFFF);  // IRQ 128..138 exist, 139..159 do not
  EXPECT_EQ(r.Read(scs::ICER0 + 4), 0x5u) << "ICER reads the enables too";
  EXPECT_EQ(r.Read(scs::ISER0 + 16), 0x7FFu);
  r.Write(scs::ICER0 + 4, 0x1);
  EXPECT_EQ(r.Read(scs::ISER0 + 4), 0x4u);
  r.Write(scs::ISPR0, 0x3);
  EXPECT_EQ(r.Read(scs::ICPR0), 0x3u);
  r.Write(scs::ICPR0, 0x1);
  EXPECT_EQ(r.Read(scs::ISPR0), 0x2u);
  // STIR takes an interrupt number, not a mask: 34 pends bit 2 of the second word.
  r.Write(scs::STIR, 34);
  EXPECT_EQ(r.Read(scs::ISPR0 + 4), 0x4u);
  r.Write(scs::IABR0, 0xFFFFFFFF);  // read-only
  EXPECT_EQ(r.Read(scs::IABR0), 0u);
}

TEST(SystemRegisters, IcsrShowsPendingActiveAndSetsAndClears) {
  Rig r;
  // Both exceptions have priority 0 here, and the lower exception number wins the tie: 14 (PendSV)
  // before 15 (SysTick).
  r.Write(scs::ICSR, sim::core::icsr::kPendSvSet | sim::core::icsr::kPendStSet);
  EXPECT_EQ(r.Read(scs::ICSR), sim::core::icsr::kPendSvSet | sim::core::icsr::kPendStSet | (14u << 12) | (1u << 11))
      << "VECTPENDING PendSV: it comes first at equal priority";
  r.Write(scs::ICSR, sim::core::icsr::kPendSvClr | sim::core::icsr::kPendStClr);
  EXPECT_EQ(r.Read(scs::ICSR), 1u << 11);
  // PendInterrupt counts from IRQ 0, while ICSR shows exception numbers, which are 16 higher: IRQ
  // 2 appears as 18 once it is enabled.
  r.core.PendInterrupt(2);  // disabled: ISRPENDING, but not VECTPENDING
  EXPECT_EQ(r.Read(scs::ICSR), sim::core::icsr::kIsrPending | (1u << 11));
  r.Write(scs::ISER0, 1u << 2);
  EXPECT_EQ(r.Read(scs::ICSR), sim::core::icsr::kIsrPending | (18u << 12) | (1u << 11));
  // Entry moves 18 from the pending field to the active one and clears ISRPENDING. RETTOBASE stays
  // set because no other exception is active.
  ASSERT_TRUE(r.core.TakePending(0x200));
  EXPECT_EQ(r.Read(scs::ICSR), 18u | (1u << 11));
}

TEST(SystemRegisters, ShcsrReadsAndWritesActivePendedAndEnables) {
  Rig r;
  r.Write(scs::SHCSR, sim::core::shcsr::kUsgFaultEna | sim::core::shcsr::kBusFaultEna);
  EXPECT_TRUE(r.core.nvic().enabled(exc::kUsageFault));
  EXPECT_FALSE(r.core.nvic().enabled(exc::kMemManage));
  // SVCALLACT is never written here; it follows from entering the handler. The 0x60000 read beside
  // it is the two enables written above, bits 17 and 18.
  ASSERT_EQ(r.core.Svc(0x200), Core::Outcome::Taken);
  EXPECT_EQ(r.Read(scs::SHCSR), 0x60000u | sim::core::shcsr::kSvcallAct);
}

TEST(SystemRegisters, CpacrKeepsOnlyTheFpuFields) {
  Rig r;
  r.Write(scs::CPACR, 0xFFFFFFFF);
  EXPECT_EQ(r.Read(scs::CPACR), 0x00F00000u);
  EXPECT_TRUE(r.core.CoprocessorAccess(10, false));
  // Coprocessors 10 and 11 have two bits each from bit 20. 0b11 admits both privilege levels, 0b01
  // privileged code alone; the second argument of CoprocessorAccess says whether the access is
  // privileged.
  r.Write(scs::CPACR, 0x00500000);  // privileged only
  EXPECT_TRUE(r.core.CoprocessorAccess(10, true));
  EXPECT_FALSE(r.core.CoprocessorAccess(11, false));
}

TEST(SystemRegisters, NamesForTraces) {
  EXPECT_EQ(Core::RegisterName(scs::ICSR), "SCB.ICSR");
  EXPECT_EQ(Core::RegisterName(scs::ISER0 + 4), "NVIC.ISER1");
  // A byte address inside a register takes the name of the word that holds it: offset 9 lies in
  // word 2.
  EXPECT_EQ(Core::RegisterName(scs::IPR0 + 9), "NVIC.IPR2");
  EXPECT_EQ(Core::RegisterName(sim::core::dwt::CYCCNT), "DWT.CYCCNT");
  EXPECT_EQ(Core::RegisterName(0xE000E0F0), "");
}

}  // namespace
