#include "sim/instruction_facts.h"

#include <capstone/capstone.h>

#include "sim/it_state.h"
#include "sim/thumb_disassembler.h"

namespace sim {
namespace {

bool InGroup(const cs_insn& insn, unsigned group) {
  for (unsigned i = 0; i < insn.detail->groups_count; ++i)
    if (insn.detail->groups[i] == group) return true;
  return false;
}

// A base register that must hold a word-aligned address; -1 for SP and PC.
std::int8_t AlignedBase(int reg) {
  const int r = CoreRegisterNumber(reg);
  return static_cast<std::int8_t>(r >= 0 && r < 13 ? r : -1);
}

std::int8_t MemoryBase(const cs_arm& arm) {
  for (unsigned i = 0; i < arm.op_count; ++i)
    if (arm.operands[i].type == ARM_OP_MEM) return AlignedBase(static_cast<int>(arm.operands[i].mem.base));
  return -1;
}

}  // namespace

void Classify(const cs_insn& insn, InstructionFacts& f) {
  const cs_arm& arm = insn.detail->arm;
  switch (insn.id) {
    case ARM_INS_IT:
      // Capstone gives an IT no operands, only its condition (firstcond as
      // a condition code) and the then/else letters in its mnemonic: the
      // raw byte is the ITSTATE itself, its length the count from the mask.
      f.it_state = insn.bytes[0];
      f.it_length = static_cast<std::uint8_t>(ItRemaining(f.it_state));
      break;
    // Capstone names the hints in both widths; any other hint is ARM_INS_HINT.
    case ARM_INS_WFI: f.hint = Hint::Wfi; break;
    case ARM_INS_WFE: f.hint = Hint::Wfe; break;
    case ARM_INS_SEV: f.hint = Hint::Sev; break;
    case ARM_INS_BL:
    case ARM_INS_BLX: f.call = true; break;
    case ARM_INS_B:
      // Unconditional (the handle never carries an IT block from one
      // instruction to the next) and to its own address.
      f.branch_to_self = arm.cc == ARM_CC_AL && arm.op_count == 1 && arm.operands[0].type == ARM_OP_IMM &&
                         static_cast<std::uint32_t>(arm.operands[0].imm) == insn.address;
      break;
    // Every msr and cps, not only those whose register operand names a mask
    // or CONTROL: an msr to MSP or PSP moves a stack pointer, which the
    // board must see at the instruction too.
    case ARM_INS_MSR:
    case ARM_INS_CPS: f.writes_special = true; break;
    case ARM_INS_SDIV:
    case ARM_INS_UDIV:
      if (arm.op_count > 0 && arm.operands[arm.op_count - 1].type == ARM_OP_REG)
        f.divisor = static_cast<std::int8_t>(CoreRegisterNumber(arm.operands[arm.op_count - 1].reg));
      break;
    case ARM_INS_LDM: case ARM_INS_LDMDB: case ARM_INS_STM: case ARM_INS_STMDB:
      if (arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG) f.word_aligned_base = AlignedBase(arm.operands[0].reg);
      break;
    case ARM_INS_LDRD:
    case ARM_INS_STRD: f.word_aligned_base = MemoryBase(arm); break;
    case ARM_INS_LDREX:
      f.word_aligned_base = MemoryBase(arm);
      f.exclusive = InstructionFacts::Exclusive::Load;
      break;
    case ARM_INS_LDREXH: f.halfword_aligned_base = MemoryBase(arm); [[fallthrough]];
    case ARM_INS_LDREXB:
    case ARM_INS_LDREXD: f.exclusive = InstructionFacts::Exclusive::Load; break;
    case ARM_INS_STREX:
    case ARM_INS_STREXB:
    case ARM_INS_STREXH:
    case ARM_INS_STREXD:
      if (insn.id == ARM_INS_STREX) f.word_aligned_base = MemoryBase(arm);
      if (insn.id == ARM_INS_STREXH) f.halfword_aligned_base = MemoryBase(arm);
      f.exclusive = InstructionFacts::Exclusive::Store;
      if (arm.op_count > 0 && arm.operands[0].type == ARM_OP_REG)
        f.exclusive_status = static_cast<std::uint8_t>(CoreRegisterNumber(arm.operands[0].reg));
      break;
    default: break;
  }
  // The coprocessor instructions name theirs as their first operand.
  if (arm.op_count > 0 && arm.operands[0].type == ARM_OP_PIMM) f.coprocessor = static_cast<std::int8_t>(arm.operands[0].imm);
  // FP instructions: Capstone gives their group but not their coprocessor
  // number, which the encoding holds in bits 11:8 of its second halfword.
  // (The "2" forms, ldc2 p10 and the like, name 10 or 11 but are no FP instructions.)
  if (InGroup(insn, ARM_GRP_VFP2) || InGroup(insn, ARM_GRP_VFP3) || InGroup(insn, ARM_GRP_VFP4)) {
    f.fp = true;
    f.coprocessor = static_cast<std::int8_t>(insn.bytes[3] & 0xFu);
  }
}

bool IsCoreInstruction(const cs_insn& insn) {
  // Capstone's M-class mode still decodes Advanced SIMD and ARMv8's FP
  // additions (vrint, vsel...), which the core does not have.
  return !InGroup(insn, ARM_GRP_NEON) && !InGroup(insn, ARM_GRP_FPARMV8);
}

}  // namespace sim
