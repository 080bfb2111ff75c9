#include "sim/instruction_facts.h"

#include <capstone/capstone.h>

#include "sim/it_state.h"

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

}  // namespace

InstructionFacts InstructionDecoder::Decode(std::uint32_t pc, const std::uint8_t* code, std::size_t size) const {
  InstructionFacts f;
  const cs_insn* insn = size >= 2 ? disassembler_.Next(pc, code, size < 4 ? size : 4) : nullptr;
  if (insn != nullptr &&
      // Capstone's M-class mode still decodes Advanced SIMD and ARMv8's FP
      // additions (vrint, vsel...), which the core does not have.
      !InGroup(*insn, ARM_GRP_NEON) && !InGroup(*insn, ARM_GRP_FPARMV8)) {
    f.known = true;
    f.size = static_cast<std::uint8_t>(insn->size);
    Classify(*insn, f);
  } else if (size >= 2) {
    // No instruction: its length is still the one its first halfword gives
    // every Thumb encoding (32-bit when bits 15:11 are 0b11101, 0b11110 or
    // 0b11111), as the core fetches it.
    f.size = ((code[1] >> 3) & 0x1Fu) >= 0x1Du ? 4 : 2;
  }
  // Capstone keeps an IT block's conditions in the handle for the
  // instructions it decodes next, whichever they are: run them out on nops
  // so that every instruction decodes on its own.
  if (f.it_length > 0) {
    static constexpr std::uint8_t kNop[] = {0x00, 0xBF};
    for (unsigned i = 0; i < f.it_length; ++i) disassembler_.Next(0, kNop, sizeof kNop);
  }
  return f;
}

}  // namespace sim
