// Pure decoding of Thumb instructions from their halfwords: what the board
// and the profiler need to know that the emulator does not tell them.
#pragma once

#include <cstdint>
#include <optional>

namespace sim::thumb {

// hw1 is the first halfword, hw2 the second of a 32-bit instruction.

// IT: the number of instructions of the block it opens (1 to 4); nullopt
// for any other instruction (the hint encodings with a zero mask included).
constexpr std::optional<unsigned> ItBlockLength(std::uint16_t hw1) {
  if ((hw1 & 0xFF00u) != 0xBF00u || (hw1 & 0xFu) == 0) return std::nullopt;
  return 4 - static_cast<unsigned>(__builtin_ctz(hw1 & 0xFu));
}

// 2 or 4: the first halfword says whether an instruction is 32-bit.
constexpr std::uint32_t InstructionSize(std::uint16_t hw1) { return (hw1 >> 11) >= 0x1Du ? 4 : 2; }

// ITSTATE (IT[7:0]): the condition and mask of the instruction about to
// run in an IT block, 0 outside one. In the xPSR IT[1:0] lie in bits 26:25
// and IT[7:2] in bits 15:10.
constexpr std::uint8_t ItStateOfXpsr(std::uint32_t xpsr) {
  return static_cast<std::uint8_t>(((xpsr >> 25) & 3u) | (((xpsr >> 10) & 0x3Fu) << 2));
}
constexpr std::uint32_t XpsrWithItState(std::uint32_t xpsr, std::uint8_t it) {
  return (xpsr & ~((3u << 25) | (0x3Fu << 10))) | ((it & 3u) << 25) | ((it >> 2u) << 10);
}
// The state of the next instruction of the block (ITAdvance).
constexpr std::uint8_t ItAdvance(std::uint8_t it) {
  return (it & 7u) == 0 ? 0 : static_cast<std::uint8_t>((it & 0xE0u) | ((static_cast<unsigned>(it) << 1) & 0x1Fu));
}
// Instructions left in the block, this one included.
constexpr unsigned ItRemaining(std::uint8_t it) {
  return (it & 0xFu) == 0 ? 0 : 4 - static_cast<unsigned>(__builtin_ctz(it & 0xFu));
}
static_assert(ItRemaining(0x04) == 2 && ItRemaining(ItAdvance(0x04)) == 1 && ItAdvance(0x08) == 0);
static_assert(ItStateOfXpsr(XpsrWithItState(0x61000000, 0xAC)) == 0xAC);

// B . (16-bit) or B.W . (32-bit): the loop a program parks in.
constexpr bool IsBranchToSelf(std::uint32_t size, std::uint16_t hw1, std::uint16_t hw2) {
  if (size == 2) return hw1 == 0xE7FE;
  return size == 4 && hw1 == 0xF7FF && hw2 == 0xBFFE;
}

// The coprocessor a 32-bit coprocessor encoding (first halfword 0xEC00 to
// 0xEFFF) names; nullopt for any other instruction.
constexpr std::optional<unsigned> Coprocessor(std::uint32_t size, std::uint16_t hw1, std::uint16_t hw2) {
  if (size != 4 || (hw1 & 0xFC00u) < 0xEC00u || (hw1 >> 12) != 0xE) return std::nullopt;
  return (hw2 >> 8) & 0xFu;
}
// Floating-point instructions are those of coprocessors 10 and 11.
constexpr bool IsFpuCoprocessor(unsigned cp) { return cp == 10 || cp == 11; }

// BL (T1), BLX immediate (T2) and BLX register: the branches that link.
constexpr bool IsCall(std::uint32_t size, std::uint16_t hw1, std::uint16_t hw2) {
  if (size == 2) return (hw1 & 0xFF87) == 0x4780;
  return (hw1 & 0xF800) == 0xF000 && ((hw2 & 0xD000) == 0xD000 || (hw2 & 0xD001) == 0xC000);
}

// The sleep and event hints: wfi, wfe and sev, 16-bit or 32-bit.
enum class Hint { None, Wfi, Wfe, Sev };
constexpr Hint HintOf(std::uint32_t size, std::uint16_t hw1, std::uint16_t hw2) {
  std::uint16_t op = 0xFFFF;
  if (size == 2 && (hw1 & 0xFF0Fu) == 0xBF00u) op = (hw1 >> 4) & 0xFu;
  if (size == 4 && hw1 == 0xF3AF && (hw2 & 0xFF00u) == 0x8000u) op = hw2 & 0xFFu;
  switch (op) {
    case 2: return Hint::Wfe;
    case 3: return Hint::Wfi;
    case 4: return Hint::Sev;
    default: return Hint::None;
  }
}

// cpsie/cpsid and msr: the instructions that change PRIMASK, FAULTMASK,
// BASEPRI or CONTROL.
constexpr bool WritesSpecialRegister(std::uint32_t size, std::uint16_t hw1, std::uint16_t hw2) {
  if (size == 2) return (hw1 & 0xFFE8u) == 0xB660u;
  return (hw1 & 0xFFF0u) == 0xF380u && (hw2 & 0xFF00u) == 0x8800u;
}

// sdiv and udiv: the register that holds the divisor.
constexpr std::optional<unsigned> DivisorRegister(std::uint32_t size, std::uint16_t hw1, std::uint16_t hw2) {
  if (size != 4 || ((hw1 & 0xFFF0u) != 0xFB90u && (hw1 & 0xFFF0u) != 0xFBB0u) || (hw2 & 0xF0F0u) != 0xF0F0u)
    return std::nullopt;
  return hw2 & 0xFu;
}

// The accesses that need a word-aligned address whatever CCR says (ldrd,
// strd, ldm, stm, ldrex, strex): the base register, whose alignment is the
// address's (their offsets are multiples of 4). Not for the PC or SP bases,
// which are always aligned.
constexpr std::optional<unsigned> WordAlignedBase(std::uint32_t size, std::uint16_t hw1) {
  if (size == 2) {
    if ((hw1 & 0xF000u) == 0xC000u) return (hw1 >> 8) & 7u;  // ldm, stm (16-bit)
    return std::nullopt;
  }
  const unsigned rn = hw1 & 0xFu;
  if (rn >= 13) return std::nullopt;
  const bool ldrd_strd = (hw1 & 0xFE40u) == 0xE840u && (hw1 & 0x0120u) != 0;  // P or W set
  const bool ldrex_strex = (hw1 & 0xFFE0u) == 0xE840u;
  const unsigned op = (hw1 >> 7) & 3u;
  const bool ldm_stm = (hw1 & 0xFE40u) == 0xE800u && (op == 1 || op == 2);
  if (ldrd_strd || ldrex_strex || ldm_stm) return rn;
  return std::nullopt;
}

// The exclusive accesses: ldrex and strex, and their byte, halfword and
// doubleword forms. For a store, `status` is the register that receives 0
// when the store is done and 1 when it fails.
struct Exclusive {
  bool store;
  unsigned status;
};
constexpr std::optional<Exclusive> ExclusiveOf(std::uint32_t size, std::uint16_t hw1, std::uint16_t hw2) {
  if (size != 4) return std::nullopt;
  if ((hw1 & 0xFFF0u) == 0xE850u) return Exclusive{false, 0};                 // ldrex
  if ((hw1 & 0xFFF0u) == 0xE840u) return Exclusive{true, (hw2 >> 8) & 0xFu};  // strex
  const unsigned op = (hw2 >> 4) & 0xFu;
  if (op != 4 && op != 5 && op != 7) return std::nullopt;  // tbb and tbh share the first halfword
  if ((hw1 & 0xFFF0u) == 0xE8D0u) return Exclusive{false, 0};                 // ldrexb, ldrexh, ldrexd
  if ((hw1 & 0xFFF0u) == 0xE8C0u) return Exclusive{true, hw2 & 0xFu};         // strexb, strexh, strexd
  return std::nullopt;
}
static_assert(ExclusiveOf(4, 0xE840, 0x1200)->store && ExclusiveOf(4, 0xE840, 0x1200)->status == 2);
static_assert(!ExclusiveOf(4, 0xE851, 0x1F00)->store);
static_assert(ExclusiveOf(4, 0xE8C0, 0x1F43)->status == 3);  // strexb r3, r1, [r0]
static_assert(!ExclusiveOf(4, 0xE8D0, 0xF001).has_value());   // tbb [r0, r1]

}  // namespace sim::thumb
