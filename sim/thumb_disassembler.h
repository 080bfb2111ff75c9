// Capstone opened for the core's Thumb-2 (M-profile) instructions, with
// detail: the handle the decoder and the fault report's disassembly each own.
// Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

struct cs_insn;

namespace sim {

class ThumbDisassembler {
 public:
  ThumbDisassembler();
  ~ThumbDisassembler();
  ThumbDisassembler(const ThumbDisassembler&) = delete;
  ThumbDisassembler& operator=(const ThumbDisassembler&) = delete;

  // The instruction at the start of `code` (size bytes of it), at address
  // `pc`; nullptr when the bytes are no instruction. The result lives until
  // the next call. Capstone keeps an IT block's conditions in the handle
  // for the instructions it decodes next.
  const cs_insn* Next(std::uint32_t pc, const std::uint8_t* code, std::size_t size) const;
  std::size_t handle() const { return handle_; }

 private:
  std::size_t handle_ = 0;
  cs_insn* insn_ = nullptr;
};

// Capstone's id of a core register as its number (r0 to r12, sp 13, lr 14,
// pc 15); -1 for any other register.
int CoreRegisterNumber(int capstone_reg);

}  // namespace sim
