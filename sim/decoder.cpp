/*
 * Decodes Thumb instructions into records and keeps them for reuse. Decoder::Decode takes one
 * instruction from Capstone and has Classify, TimingOf and AccessOf each fill a part of the
 * record. InstructionCache calls it on a miss: a flash slot then stays until ForgetFlash clears
 * it, while an entry for code elsewhere is compared with the bits in memory at every lookup. A
 * facts.size of 0 marks an empty flash slot, so a decoded one must have a real size even when its
 * bytes are no instruction.
 */
#include "sim/decoder.h"

#include <capstone/capstone.h>

#include <algorithm>

#include "sim/memory_map.h"
#include "sim/unicorn_engine.h"

namespace sim {
namespace {

bool IsDouble(int reg) { return reg >= ARM_REG_D0 && reg <= ARM_REG_D31; }

// Bytes a register list moves, from operand `first` on.
std::uint16_t ListBytes(const cs_arm& arm, unsigned first) {
  // Double registers move 8 bytes, others 4: push {r4, lr} and vpush {d8} both give 8. Starting at
  // `first` lets the caller skip a base register.
  unsigned bytes = 0;
  for (unsigned i = first; i < arm.op_count; ++i)
    if (arm.operands[i].type == ARM_OP_REG) bytes += IsDouble(arm.operands[i].reg) ? 8u : 4u;
  return static_cast<std::uint16_t>(bytes);
}

// The access, the sp moves and the flags of a decoded instruction.
AccessFacts AccessOf(const cs_insn* insn, std::size_t handle) {
  AccessFacts f;
  f.known = true;
  const cs_arm& arm = insn->detail->arm;
  DataAccess& a = f.access;

  cs_regs read{}, written{};
  std::uint8_t nread = 0, nwritten = 0;
  bool writes_sp = false;
  if (cs_regs_access(handle, insn, read, &nread, written, &nwritten) == CS_ERR_OK) {
    for (unsigned i = 0; i < nwritten; ++i) {
      const int r = CoreRegisterNumber(static_cast<int>(written[i]));
      // Registers without a core number, such as FP ones, leave no bit in the mask.
      if (r >= 0) a.writes = static_cast<std::uint16_t>(a.writes | (1u << r));
      writes_sp |= written[i] == ARM_REG_SP;
    }
  } else {
    writes_sp = true;  // unknown: treat as a write the encoding does not fix
  }

  // Compares are named by id because they set the flags even inside an IT block, where other
  // 16-bit instructions do not; those count only in may_write_flags.
  f.writes_flags = insn->id == ARM_INS_CMP || insn->id == ARM_INS_CMN || insn->id == ARM_INS_TST ||
                   insn->id == ARM_INS_TEQ || (insn->size == 4 && arm.update_flags);
  // A 16-bit instruction with a condition sets the flags outside an IT
  // block; IT carries its first condition and B<cond> its own, and neither
  // changes a flag.
  f.may_write_flags = f.writes_flags || arm.update_flags ||
                      (insn->size == 2 && arm.cc != ARM_CC_AL && insn->id != ARM_INS_IT && insn->id != ARM_INS_B);
  switch (insn->id) {
    case ARM_INS_SVC:
    case ARM_INS_BKPT:
    case ARM_INS_UDF: f.exception = true; break;
    default: break;
  }

  // The access.
  using A = DataAccess::Access;
  switch (insn->id) {
    case ARM_INS_PUSH:
    case ARM_INS_VPUSH:
      a.access = A::Store;
      a.base = 13;
      a.multiple = a.descending = true;
      a.bytes = ListBytes(arm, 0);
      // push {r4, r5, lr} moves 12 bytes, so sp_delta is -12; the pop of the same list gives +12.
      f.sp_delta = -static_cast<std::int32_t>(a.bytes);
      break;
    case ARM_INS_POP:
    case ARM_INS_VPOP:
      a.access = A::Load;
      a.base = 13;
      a.multiple = true;
      a.bytes = ListBytes(arm, 0);
      f.sp_delta = static_cast<std::int32_t>(a.bytes);
      break;
    case ARM_INS_LDM: case ARM_INS_LDMDB: case ARM_INS_STM: case ARM_INS_STMDB:
    case ARM_INS_VLDMIA: case ARM_INS_VLDMDB: case ARM_INS_VSTMIA: case ARM_INS_VSTMDB: {
      const bool load = insn->id == ARM_INS_LDM || insn->id == ARM_INS_LDMDB || insn->id == ARM_INS_VLDMIA ||
                        insn->id == ARM_INS_VLDMDB;
      a.access = load ? A::Load : A::Store;
      a.base = static_cast<std::int8_t>(CoreRegisterNumber(arm.operands[0].reg));
      a.multiple = true;
      a.descending = insn->id == ARM_INS_LDMDB || insn->id == ARM_INS_STMDB || insn->id == ARM_INS_VLDMDB ||
                     insn->id == ARM_INS_VSTMDB;
      a.bytes = ListBytes(arm, 1);
      // Without writeback the sp stays put and the delta remains 0. ldm sp!, {r0-r3} gives 16,
      // vstmdb sp!, {d8} gives -8.
      if (a.base == 13 && arm.writeback) f.sp_delta = a.descending ? -a.bytes : a.bytes;
      break;
    }
    default:
      for (unsigned i = 0; i < arm.op_count; ++i) {
        const cs_arm_op& op = arm.operands[i];
        if (op.type != ARM_OP_MEM) continue;
        // Stores are listed by id; any other instruction with a memory operand, table branches
        // included, is recorded as a load.
        const bool store = insn->id == ARM_INS_STR || insn->id == ARM_INS_STRB || insn->id == ARM_INS_STRH ||
                           insn->id == ARM_INS_STRD || insn->id == ARM_INS_STRT || insn->id == ARM_INS_STRBT ||
                           insn->id == ARM_INS_STRHT || insn->id == ARM_INS_STREX || insn->id == ARM_INS_STREXB ||
                           insn->id == ARM_INS_STREXH || insn->id == ARM_INS_VSTR;
        a.access = store ? A::Store : A::Load;
        a.base = static_cast<std::int8_t>(CoreRegisterNumber(static_cast<int>(op.mem.base)));
        a.index = static_cast<std::int8_t>(op.mem.index == ARM_REG_INVALID ? -1 : CoreRegisterNumber(static_cast<int>(op.mem.index)));
        a.shift = static_cast<std::uint8_t>(op.shift.type == ARM_SFT_LSL ? op.shift.value : 0);
        a.subtract = op.mem.scale < 0 || op.subtracted;
        a.offset = op.mem.disp;
        // An operand after the memory one is the post-index step, as #4 in ldr r0, [sp], #4: the
        // access is at the base itself.
        a.post_indexed = i + 1 < arm.op_count && (arm.operands[i + 1].type == ARM_OP_IMM || arm.operands[i + 1].type == ARM_OP_REG);
        a.bytes = insn->id == ARM_INS_LDRD || insn->id == ARM_INS_STRD ? 8 : 4;
        // Writeback moves the sp by the offset or the step: str r0, [sp, #-8]! gives -8 and ldr
        // r0, [sp], #4 gives 4. A step held in a register is known only at run time, hence
        // sp_dynamic.
        if (a.base == 13 && arm.writeback) {
          if (!a.post_indexed) f.sp_delta = a.offset;
          else if (arm.operands[i + 1].type == ARM_OP_IMM)
            f.sp_delta = arm.operands[i + 1].subtracted ? -arm.operands[i + 1].imm : arm.operands[i + 1].imm;
          else f.sp_dynamic = true;
        }
        break;
      }
      break;
  }

  // sp moved by an immediate: add/sub sp, #imm and their wide forms.
  const bool add = insn->id == ARM_INS_ADD || insn->id == ARM_INS_ADDW;
  const bool sub = insn->id == ARM_INS_SUB || insn->id == ARM_INS_SUBW;
  if ((add || sub) && arm.op_count >= 2 && arm.operands[0].type == ARM_OP_REG && arm.operands[0].reg == ARM_REG_SP) {
    const cs_arm_op& last = arm.operands[arm.op_count - 1];
    // With two operands the sp is also the source. sub sp, sp, #16 gives -16, but sub sp, r7, #8
    // is dynamic despite its immediate, since the result does not start from the sp.
    const bool from_sp = arm.op_count == 2 || (arm.operands[1].type == ARM_OP_REG && arm.operands[1].reg == ARM_REG_SP);
    if (from_sp && last.type == ARM_OP_IMM && arm.op_count <= 3) f.sp_delta = add ? last.imm : -last.imm;
    else f.sp_dynamic = true;
  } else if (writes_sp && f.sp_delta == 0 && a.base != 13) {
    // Reached by a write such as mov sp, r7, and when Capstone could not list the written
    // registers: no fixed delta describes either.
    f.sp_dynamic = true;
  } else if (writes_sp && a.base == 13 && !arm.writeback && !a.multiple) {
    f.sp_dynamic = true;  // a load into sp
  }
  if (a.access == A::Load && a.base == 13 && a.multiple == false && (a.writes & (1u << 13)) != 0 && !arm.writeback)
    f.sp_dynamic = true;
  return f;
}

}  // namespace

DecodedInstruction Decoder::Decode(std::uint32_t pc, const std::uint8_t* code, std::size_t size) const {
  DecodedInstruction d;
  InstructionFacts& f = d.facts;
  // Four bytes are the longest Thumb instruction. With fewer than two there is nothing to decode
  // and the record keeps its defaults.
  const cs_insn* insn = size >= 2 ? disassembler_.Next(pc, code, std::min<std::size_t>(size, 4)) : nullptr;
  if (insn != nullptr && IsCoreInstruction(*insn)) {
    f.known = true;
    f.size = static_cast<std::uint8_t>(insn->size);
    Classify(*insn, f);
    d.timing = TimingOf(*insn);
    d.effects = AccessOf(insn, disassembler_.handle());
  } else if (size >= 2) {
    // No instruction: its length is still the one its first halfword gives
    // every Thumb encoding (32-bit when bits 15:11 are 0b11101, 0b11110 or
    // 0b11111), as the core fetches it. It costs one cycle, like most.
    f.size = ((code[1] >> 3) & 0x1Fu) >= 0x1Du ? 4 : 2;
    // Both sizes must agree. A high byte of 0xF0 gives 0x1E and 4 bytes; 0xBF gives 0x17 and 2.
    d.timing.size = f.size;
  }
  // Capstone keeps an IT block's conditions in the handle for the
  // instructions it decodes next, whichever they are: run them out on nops
  // so that every instruction decodes on its own.
  if (f.it_length > 0) {
    static constexpr std::uint8_t kNop[] = {0x00, 0xBF};
    // An IT over three instructions needs three nops; with fewer, the next Decode would come out
    // conditional.
    for (unsigned i = 0; i < f.it_length; ++i) disassembler_.Next(0, kNop, sizeof kNop);
  }
  return d;
}

std::uint16_t InstructionCache::FetchHalf(std::uint32_t address) const {
  if (kFlash.Holds(address, 2)) {
    const std::uint32_t at = address - kFlash.base;
    // Code is little-endian: bytes 0x00, 0xBF make 0xBF00.
    return static_cast<std::uint16_t>(flash_[at] | (flash_[at + 1] << 8));
  }
  std::uint16_t half = 0;
  if (!engine_.TryRead(address, &half, 2)) return 0;
  return half;
}

const DecodedInstruction& InstructionCache::Decode(std::uint32_t address) {
  if (kFlash.Holds(address, 2)) {
    // Allocated on the first decode from flash. Until then At finds no slot in range and comes
    // here.
    if (flash_slots_.empty()) flash_slots_.resize(kFlash.size / 2);
    DecodedInstruction& slot = flash_slots_[(address - kFlash.base) / 2];
    if (slot.facts.size == 0) {
      const std::uint32_t at = address - kFlash.base;
      // At the last halfword of flash only two bytes remain, so the length is cut to stay inside
      // the copy.
      slot = decoder_.Decode(address, flash_.data() + at, std::min<std::size_t>(4, flash_.size() - at));
    }
    return slot;
  }
  // Both halfwords are read even for a 16-bit instruction, as its length is not known yet. A
  // change in the second one costs at most a needless decode.
  const std::uint16_t hw1 = FetchHalf(address), hw2 = FetchHalf(address + 2);
  const std::uint32_t bits = hw1 | (std::uint32_t{hw2} << 16);
  // Addresses 512 bytes apart share an entry: 0x20000000 and 0x20000200 both map to 0, and the
  // later one replaces the earlier. This is why a returned reference holds only until the next
  // call.
  Other& entry = other_[(address >> 1) % other_.size()];
  if (entry.address != address || entry.bits != bits) {
    const std::uint8_t code[4] = {static_cast<std::uint8_t>(hw1), static_cast<std::uint8_t>(hw1 >> 8),
                                  static_cast<std::uint8_t>(hw2), static_cast<std::uint8_t>(hw2 >> 8)};
    entry = Other{address, bits, decoder_.Decode(address, code, sizeof code)};
  }
  return entry.decoded;
}

void InstructionCache::ForgetFlash(std::uint32_t begin, std::uint32_t end) {
  if (flash_slots_.empty() || end <= begin) return;
  // From the halfword before: a 32-bit instruction there has its second half here.
  const std::uint32_t first = (begin - kFlash.base) / 2, from = first > 0 ? first - 1 : 0;
  // Rounds up so that a halfword written in part is dropped too: with flash at 0, [0x101, 0x103)
  // clears slots 0x7F to 0x81. The range must lie in flash, since the base is subtracted
  // unchecked.
  const std::uint32_t last = std::min<std::uint32_t>((end - kFlash.base + 1) / 2, kFlash.size / 2);
  std::fill(flash_slots_.begin() + from, flash_slots_.begin() + last, DecodedInstruction{});
}

}  // namespace sim
