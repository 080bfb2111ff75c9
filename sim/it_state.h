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
static_assert(ItRemaining(0x04) == 2 && ItRemaining(ItAdvance(0x04)) == 1 && ItAdvance(0x08) == 0);
static_assert(ItStateOfXpsr(XpsrWithItState(0x61000000, 0xAC)) == 0xAC);

}  // namespace sim
