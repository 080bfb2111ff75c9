// ITSTATE, the architectural state of an IT block: the condition and mask
// of the instruction about to run in one (IT[7:0]), 0 outside one, and
// where the xPSR keeps it.
#pragma once

#include <cstdint>

namespace sim {

// In the xPSR IT[1:0] lie in bits 26:25 and IT[7:2] in bits 15:10.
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
// Whether condition `cond` (bits 7:4 of ITSTATE, an instruction's
// condition field) passes with the flags `nzcv` (N in bit 3 down to V in bit 0).
constexpr bool ConditionPasses(unsigned cond, unsigned nzcv) {
  const bool n = (nzcv & 8u) != 0, z = (nzcv & 4u) != 0, c = (nzcv & 2u) != 0, v = (nzcv & 1u) != 0;
  bool passes = true;
  switch (cond >> 1) {
    case 0: passes = z; break;                // EQ, NE
    case 1: passes = c; break;                // CS, CC
    case 2: passes = n; break;                // MI, PL
    case 3: passes = v; break;                // VS, VC
    case 4: passes = c && !z; break;          // HI, LS
    case 5: passes = n == v; break;           // GE, LT
    case 6: passes = !z && n == v; break;     // GT, LE
    default: return true;                     // AL (and 0b1111)
  }
  return (cond & 1u) != 0 ? !passes : passes;
}

static_assert(ConditionPasses(0x0, 0x4) && !ConditionPasses(0x1, 0x4) && ConditionPasses(0xD, 0x8) &&
              !ConditionPasses(0xC, 0xD) && ConditionPasses(0xE, 0x0));
static_assert(ItRemaining(0x04) == 2 && ItRemaining(ItAdvance(0x04)) == 1 && ItAdvance(0x08) == 0);
static_assert(ItStateOfXpsr(XpsrWithItState(0x61000000, 0xAC)) == 0xAC);

}  // namespace sim
