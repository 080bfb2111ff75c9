/*
 * Turns one Capstone-decoded instruction into the InsnTiming record that the cycle model adds up.
 * TimingOf's switch picks the cost class by instruction id and notes how many words move, whether
 * it loads, and whether it is a single transfer. The steps after it use those notes in a fixed
 * order: first whether the instruction writes the pc, then the pipelining masks, which a load into
 * the pc must not get, and last the base cycles. The result depends on the instruction alone; the
 * effect of the one before is left to Pipelines.
 */
#include "sim/cycle_table.h"

#include <cstring>
#include <stdexcept>

#include "sim/thumb_disassembler.h"

namespace sim {
namespace {

bool IsDoubleRegister(int reg) { return reg >= ARM_REG_D0 && reg <= ARM_REG_D31; }

// Registers moved by a multiple transfer: the list, without the base register.
unsigned ListWords(const cs_arm& arm, bool has_base) {
  // Counts 32-bit words, so a double register is two: vpush {d8, d9} gives 4 and pop {r4, pc}
  // gives 2.
  unsigned words = 0;
  for (unsigned i = has_base ? 1 : 0; i < arm.op_count; ++i) {
    if (arm.operands[i].type != ARM_OP_REG) continue;
    words += IsDoubleRegister(arm.operands[i].reg) ? 2u : 1u;
  }
  return words;
}

// Looks at register operands only: ldr r0, [pc, #8] has the pc inside a memory operand, reads it,
// and is no branch.
bool AnyRegisterIsPc(const cs_arm& arm) {
  for (unsigned i = 0; i < arm.op_count; ++i)
    if (arm.operands[i].type == ARM_OP_REG && arm.operands[i].reg == ARM_REG_PC) return true;
  return false;
}

// Only operand 0 counts, where Capstone puts the destination: mov pc, lr writes the pc, while mov
// r0, pc merely reads it.
bool DestinationIsPc(const cs_arm& arm) {
  return arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG && arm.operands[0].reg == ARM_REG_PC;
}

std::uint16_t RegisterBit(int capstone_reg) {
  const int r = CoreRegisterNumber(capstone_reg);
  // r3 gives 0x0008. A register without a core number gives no bit, so an absent index adds
  // nothing to a mask.
  return static_cast<std::uint16_t>(r >= 0 ? 1u << r : 0u);
}

// The registers a single load's or store's address uses: its memory
// operand's base and index.
std::uint16_t AddressRegisters(const cs_arm& arm) {
  for (unsigned i = 0; i < arm.op_count; ++i)
    if (arm.operands[i].type == ARM_OP_MEM)
      return static_cast<std::uint16_t>(RegisterBit(arm.operands[i].mem.base) | RegisterBit(arm.operands[i].mem.index));
  // With every bit set, this mask overlaps any nonzero result, so Pipelines is false for it
  // whatever ran before.
  return kNoPipelining;
}

}  // namespace

InsnTiming TimingOf(const cs_insn& insn) {
  // Capstone leaves detail null when CS_OPT_DETAIL is off, and every operand read below goes
  // through it.
  if (insn.detail == nullptr) throw std::logic_error("TimingOf needs an instruction decoded with detail");
  const cs_arm& arm = insn.detail->arm;
  InsnTiming t;
  t.size = static_cast<std::uint8_t>(insn.size);
  unsigned words = 0;
  bool loads = false;  // a load: any pc in its registers is written
  bool single = false;  // a single load or store, which can pipeline
  switch (insn.id) {
    case ARM_INS_MLA:
    case ARM_INS_MLS: t.cls = InsnClass::MultiplyAccumulate; break;
    case ARM_INS_SDIV:
    case ARM_INS_UDIV: t.cls = InsnClass::Divide; break;
    case ARM_INS_LDR: case ARM_INS_LDRB: case ARM_INS_LDRH: case ARM_INS_LDRSB: case ARM_INS_LDRSH:
    case ARM_INS_LDRT: case ARM_INS_LDRBT: case ARM_INS_LDRHT: case ARM_INS_LDRSBT: case ARM_INS_LDRSHT:
    case ARM_INS_LDREX: case ARM_INS_LDREXB: case ARM_INS_LDREXH:
      t.cls = InsnClass::LoadStore;
      loads = single = true;
      break;
    case ARM_INS_STR: case ARM_INS_STRB: case ARM_INS_STRH: case ARM_INS_STRT: case ARM_INS_STRBT:
    case ARM_INS_STRHT: case ARM_INS_STREX: case ARM_INS_STREXB: case ARM_INS_STREXH:
      t.cls = InsnClass::LoadStore;
      single = true;
      break;
    // The two registers are fixed by the instruction, so the cost is 1 + 2 = 3. single stays
    // false, which keeps LDRD and STRD out of pipelining on both sides.
    case ARM_INS_LDRD:
      t.cls = InsnClass::LoadStoreMultiple;
      words = 2;
      break;
    case ARM_INS_STRD:
      t.cls = InsnClass::LoadStoreMultiple;
      words = 2;
      break;
    case ARM_INS_LDM: case ARM_INS_LDMDB:
      t.cls = InsnClass::LoadStoreMultiple;
      // Operand 0 is the base and moves no data: ldm r0!, {r1, r2, r3} is 3 words, 4 cycles.
      words = ListWords(arm, true);
      loads = true;
      break;
    case ARM_INS_STM: case ARM_INS_STMDB:
      t.cls = InsnClass::LoadStoreMultiple;
      words = ListWords(arm, true);
      break;
    case ARM_INS_POP:
      t.cls = InsnClass::LoadStoreMultiple;
      // The sp is implied and not among the operands, so the count starts at operand 0.
      words = ListWords(arm, false);
      loads = true;
      break;
    case ARM_INS_PUSH:
      t.cls = InsnClass::LoadStoreMultiple;
      words = ListWords(arm, false);
      break;
    case ARM_INS_B: case ARM_INS_BL: case ARM_INS_BX: case ARM_INS_BLX: case ARM_INS_CBZ: case ARM_INS_CBNZ:
      t.cls = InsnClass::Branch;
      t.can_branch = true;
      // Decoded on its own, a branch has a condition only in the B<cond>
      // encodings; inside an IT block one that runs is taken.
      t.taken = insn.id != ARM_INS_CBZ && insn.id != ARM_INS_CBNZ && arm.cc == ARM_CC_AL;
      // Where the target is the next instruction, the address run next cannot tell taken from not
      // taken, so the condition is kept. The immediate is the absolute target: a 2-byte beq at
      // 0x100 with 0x102 matches and stores 0, ble would store 13.
      if (insn.id == ARM_INS_B && arm.cc != ARM_CC_AL && arm.op_count == 1 && arm.operands[0].type == ARM_OP_IMM &&
          static_cast<std::uint32_t>(arm.operands[0].imm) == insn.address + insn.size)
        t.condition_to_next = static_cast<std::int8_t>(arm.cc - ARM_CC_EQ);
      break;
    case ARM_INS_TBB:
    case ARM_INS_TBH:
      // Set here because the operand is a memory one, in which the pc tests after the switch would
      // find nothing.
      t.cls = InsnClass::TableBranch;
      t.can_branch = t.taken = true;
      break;
    case ARM_INS_DSB:
    case ARM_INS_DMB: t.cls = InsnClass::Barrier; break;
    case ARM_INS_ISB: t.cls = InsnClass::InstructionBarrier; break;
    case ARM_INS_MRS:
    case ARM_INS_MSR:
    case ARM_INS_CPS: t.cls = InsnClass::SpecialRegister; break;
    case ARM_INS_VMLA: case ARM_INS_VMLS: case ARM_INS_VNMLA: case ARM_INS_VNMLS:
    case ARM_INS_VFMA: case ARM_INS_VFMS: case ARM_INS_VFNMA: case ARM_INS_VFNMS:
      t.cls = InsnClass::FpMultiplyAccumulate;
      break;
    case ARM_INS_VDIV:
    case ARM_INS_VSQRT: t.cls = InsnClass::FpDivide; break;
    case ARM_INS_VLDR:
    case ARM_INS_VSTR: t.cls = InsnClass::FpLoadStore; break;
    case ARM_INS_VLDMIA: case ARM_INS_VLDMDB: case ARM_INS_VSTMIA: case ARM_INS_VSTMDB:
      t.cls = InsnClass::FpLoadStoreMultiple;
      words = ListWords(arm, true);
      break;
    case ARM_INS_VPUSH:
    case ARM_INS_VPOP:
      t.cls = InsnClass::FpLoadStoreMultiple;
      words = ListWords(arm, false);
      break;
    case ARM_INS_VMOV:
    case ARM_INS_VMRS:
    case ARM_INS_VMSR: t.cls = InsnClass::FpSingle; break;
    case ARM_INS_IT:
      t.is_it = true;
      t.it_count = static_cast<std::uint8_t>(std::strlen(insn.mnemonic) - 1);  // "itte": 3
      break;
    // The range test below relies on the order of Capstone's ids. Both classes cost 1, so it
    // changes the class and not the cycles.
    default:
      // Everything else is one cycle: data processing, moves, multiplies
      // (32 and 64 bits), saturation, bit fields, extends, hints, FP arithmetic.
      t.cls = insn.id >= ARM_INS_VABAL && insn.id <= ARM_INS_VZIP ? InsnClass::FpSingle : InsnClass::Single;
      break;
  }
  // A load may have the pc anywhere in its list, as in pop {r4, pc}, so all its registers are
  // searched; other instructions write only their destination.
  if (!t.can_branch) t.can_branch = t.taken = loads ? AnyRegisterIsPc(arm) : DestinationIsPc(arm);
  // A load into the pc is a branch, which nothing pipelines with.
  if (single && !t.can_branch) {
    t.address = AddressRegisters(arm);
    // Stores leave result at 0, so nothing pipelines after them. After ldr r1, [r0] (result
    // 0x0002), ldr r2, [r0] has address 0x0001 and pipelines; ldr r2, [r1] has 0x0002 and does
    // not.
    if (loads && arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG) t.result = RegisterBit(arm.operands[0].reg);
  }
  t.cycles = static_cast<std::uint8_t>(BaseCycles(t.cls, words));
  return t;
}

}  // namespace sim
