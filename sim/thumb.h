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

}  // namespace sim::thumb
