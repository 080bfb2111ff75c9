#include "sim/block_cache.h"

#include <capstone/capstone.h>

#include <algorithm>

namespace sim {
namespace {

bool IsDouble(int reg) { return reg >= ARM_REG_D0 && reg <= ARM_REG_D31; }

// Bytes a register list moves, from operand `first` on.
std::uint16_t ListBytes(const cs_arm& arm, unsigned first) {
  unsigned bytes = 0;
  for (unsigned i = first; i < arm.op_count; ++i)
    if (arm.operands[i].type == ARM_OP_REG) bytes += IsDouble(arm.operands[i].reg) ? 8u : 4u;
  return static_cast<std::uint16_t>(bytes);
}

}  // namespace

std::uint32_t BlockInfo::IndexOf(std::uint32_t pc) const {
  const auto it = std::lower_bound(insns.begin(), insns.end(), pc,
                                   [](const BlockInstruction& i, std::uint32_t a) { return i.pc < a; });
  return it != insns.end() && it->pc == pc ? static_cast<std::uint32_t>(it - insns.begin()) : count();
}

AccessDecoder::Facts AccessDecoder::Decode(std::uint32_t pc, const std::uint8_t* bytes, std::size_t size) const {
  Facts f;
  const cs_insn* insn = disassembler_.Next(pc, bytes, size);
  if (insn == nullptr) return f;
  f.known = true;
  const cs_arm& arm = insn->detail->arm;
  BlockInstruction& a = f.access;

  cs_regs read{}, written{};
  std::uint8_t nread = 0, nwritten = 0;
  bool writes_sp = false;
  if (cs_regs_access(disassembler_.handle(), insn, read, &nread, written, &nwritten) == CS_ERR_OK) {
    for (unsigned i = 0; i < nwritten; ++i) {
      const int r = CoreRegisterNumber(static_cast<int>(written[i]));
      if (r >= 0) a.writes = static_cast<std::uint16_t>(a.writes | (1u << r));
      writes_sp |= written[i] == ARM_REG_SP;
    }
  } else {
    writes_sp = true;  // unknown: treat as a write the encoding does not fix
  }

  f.writes_flags = insn->id == ARM_INS_CMP || insn->id == ARM_INS_CMN || insn->id == ARM_INS_TST ||
                   insn->id == ARM_INS_TEQ || (insn->size == 4 && arm.update_flags);
  f.may_write_flags = f.writes_flags || arm.update_flags || (insn->size == 2 && arm.cc != ARM_CC_AL);
  switch (insn->id) {
    case ARM_INS_SVC:
    case ARM_INS_BKPT:
    case ARM_INS_UDF: f.exception = true; break;
    default: break;
  }

  // The access.
  using A = BlockInstruction::Access;
  switch (insn->id) {
    case ARM_INS_PUSH:
    case ARM_INS_VPUSH:
      a.access = A::Store;
      a.base = 13;
      a.multiple = a.descending = true;
      a.bytes = ListBytes(arm, 0);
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
      if (a.base == 13 && arm.writeback) f.sp_delta = a.descending ? -a.bytes : a.bytes;
      break;
    }
    default:
      for (unsigned i = 0; i < arm.op_count; ++i) {
        const cs_arm_op& op = arm.operands[i];
        if (op.type != ARM_OP_MEM) continue;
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
        a.post_indexed = i + 1 < arm.op_count && (arm.operands[i + 1].type == ARM_OP_IMM || arm.operands[i + 1].type == ARM_OP_REG);
        a.bytes = insn->id == ARM_INS_LDRD || insn->id == ARM_INS_STRD ? 8 : 4;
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
    const bool from_sp = arm.op_count == 2 || (arm.operands[1].type == ARM_OP_REG && arm.operands[1].reg == ARM_REG_SP);
    if (from_sp && last.type == ARM_OP_IMM && arm.op_count <= 3) f.sp_delta = add ? last.imm : -last.imm;
    else f.sp_dynamic = true;
  } else if (writes_sp && f.sp_delta == 0 && a.base != 13) {
    f.sp_dynamic = true;
  } else if (writes_sp && a.base == 13 && !arm.writeback && !a.multiple) {
    f.sp_dynamic = true;  // a load into sp
  }
  if (a.access == A::Load && a.base == 13 && a.multiple == false && (a.writes & (1u << 13)) != 0 && !arm.writeback)
    f.sp_dynamic = true;
  return f;
}

void BlockCache::Fill(Slot& slot, const BlockInfo& info) {
  slot.begin = info.begin;
  slot.size = info.size;
  slot.hot = HotBlock{&info,
                      info.n,
                      info.first_pc,
                      info.last_pc,
                      static_cast<std::uint32_t>(info.plain_cycles),
                      static_cast<std::uint32_t>(info.max_cycles),
                      info.sp_total,
                      info.sp_lowest,
                      info.last_timing,
                      // Sums that do not fit the copy leave the block to the full path.
                      info.fast && info.max_cycles <= UINT32_MAX,
                      info.masked_it};
}

const BlockInfo& BlockCache::Add(BlockInfo info) {
  const std::uint64_t key = Key(info.begin, info.size);
  auto& entry = blocks_[key];
  entry = std::make_unique<BlockInfo>(std::move(info));
  Fill(front_[(entry->begin >> 1) & (kFrontSlots - 1)], *entry);
  return *entry;
}

void BlockCache::Refresh(const BlockInfo& info) {
  Slot& slot = front_[(info.begin >> 1) & (kFrontSlots - 1)];
  if (slot.hot.info == &info) Fill(slot, info);
}

void BlockCache::Forget(std::uint32_t begin, std::uint32_t end) {
  for (Slot& slot : front_)
    if (slot.hot.info != nullptr && slot.begin < end && begin < slot.begin + slot.size) slot = Slot{};
  std::erase_if(blocks_, [&](const auto& entry) {
    const BlockInfo& b = *entry.second;
    return b.begin < end && begin < b.begin + b.size;
  });
}

void BlockCache::Clear() {
  blocks_.clear();
  std::fill(front_.begin(), front_.end(), Slot{});
}

}  // namespace sim
