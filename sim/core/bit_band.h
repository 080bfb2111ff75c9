// The bit-band regions: each word of an alias region stands for one bit of
// the first MiB of SRAM or of the peripheral window.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/core/system_map.h"

namespace sim::core {

struct BitBandTarget {
  std::uint32_t word;  // the word of the region that holds the bit
  unsigned bit;        // 0..31
};

constexpr bool InBitBandAlias(std::uint32_t address) {
  return (address >= bitband::kSramAlias && address - bitband::kSramAlias < bitband::kAliasSize) ||
         (address >= bitband::kPeripheralAlias && address - bitband::kPeripheralAlias < bitband::kAliasSize);
}

// The bit an alias address stands for; nullopt outside the aliases.
constexpr std::optional<BitBandTarget> BitBandBit(std::uint32_t address) {
  std::uint32_t alias = 0, region = 0;
  if (address >= bitband::kSramAlias && address - bitband::kSramAlias < bitband::kAliasSize) {
    alias = bitband::kSramAlias, region = bitband::kSramBase;
  } else if (address >= bitband::kPeripheralAlias && address - bitband::kPeripheralAlias < bitband::kAliasSize) {
    alias = bitband::kPeripheralAlias, region = bitband::kPeripheralBase;
  } else {
    return std::nullopt;
  }
  const std::uint32_t bit_index = (address - alias) / 4;  // bits from the region's start
  const std::uint32_t byte = region + bit_index / 8;
  return BitBandTarget{byte & ~3u, static_cast<unsigned>((byte & 3u) * 8 + bit_index % 8)};
}

static_assert(BitBandBit(0x22000000)->word == 0x20000000 && BitBandBit(0x22000000)->bit == 0);
static_assert(BitBandBit(0x2200007C)->word == 0x20000000 && BitBandBit(0x2200007C)->bit == 31);
static_assert(BitBandBit(0x22000080)->word == 0x20000004 && BitBandBit(0x22000080)->bit == 0);
static_assert(BitBandBit(0x42000000 + 0xC030 * 32 + 4 * 8)->word == 0x4000C030);
static_assert(!BitBandBit(0x24000000).has_value());

// A read through the alias: 0 or 1.
constexpr std::uint32_t BitBandRead(std::uint32_t word, unsigned bit) { return (word >> bit) & 1u; }
// A write through the alias: only bit 0 of the value counts.
constexpr std::uint32_t BitBandWrite(std::uint32_t word, unsigned bit, std::uint32_t value) {
  return (value & 1u) != 0 ? word | (1u << bit) : word & ~(1u << bit);
}

}  // namespace sim::core
