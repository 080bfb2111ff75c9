/*
 * Wraps one Capstone handle and one reusable instruction buffer, which each Next call overwrites.
 */
#include "sim/thumb_disassembler.h"

#include <capstone/capstone.h>

#include <stdexcept>

namespace sim {

ThumbDisassembler::ThumbDisassembler() {
  csh h = 0;
  if (cs_open(CS_ARCH_ARM, static_cast<cs_mode>(CS_MODE_THUMB | CS_MODE_MCLASS), &h) != CS_ERR_OK)
    throw std::runtime_error("capstone: cannot open a Thumb decoder");
  // Must come before cs_malloc, which allocates room for the detail only when the option is
  // already on.
  cs_option(h, CS_OPT_DETAIL, CS_OPT_ON);
  handle_ = h;
  insn_ = cs_malloc(h);
}

ThumbDisassembler::~ThumbDisassembler() {
  cs_free(insn_, 1);
  csh h = handle_;
  cs_close(&h);
}

const cs_insn* ThumbDisassembler::Next(std::uint32_t pc, const std::uint8_t* code, std::size_t size) const {
  // cs_disasm_iter advances the address, code and size it is given, so it works on copies.
  std::uint64_t at = pc;
  return cs_disasm_iter(handle_, &code, &size, &at, insn_) ? insn_ : nullptr;
}

int CoreRegisterNumber(int reg) {
  if (reg >= ARM_REG_R0 && reg <= ARM_REG_R12) return reg - ARM_REG_R0;
  if (reg == ARM_REG_SP) return 13;
  if (reg == ARM_REG_LR) return 14;
  if (reg == ARM_REG_PC) return 15;
  return -1;
}

}  // namespace sim
