/*
 * Turns an access to an alias word into an access to the single bit behind it. Both methods work
 * out the target word and bit, then go through the bus for a peripheral or straight to the
 * engine's memory for SRAM.
 */
#include "sim/bit_band_alias.h"

#include "sim/bus_error.h"
#include "sim/core/bit_band.h"
#include "sim/hex.h"
#include "sim/memory_map.h"
#include "sim/model_stop.h"

namespace sim {

std::uint32_t BitBandAlias::Read(std::uint32_t alias) {
  // Clearing the low two bits makes a byte or halfword address inside an alias word select that
  // word's bit.
  const core::BitBandTarget t = *core::BitBandBit(alias & ~3u);
  std::uint32_t word = 0;
  if (t.word >= core::bitband::kPeripheralBase) {
    word = bus_.Read(t.word, 4);
  } else if (!kSram.Holds(t.word, 4) || !engine_.TryRead(t.word, &word, 4)) {
    throw BusError(alias, "bit-band read of " + Hex(t.word) + ", outside SRAM");
  }
  return core::BitBandRead(word, t.bit);
}

WriteEffect BitBandAlias::Write(std::uint32_t alias, std::uint32_t value) {
  const core::BitBandTarget t = *core::BitBandBit(alias & ~3u);
  if (t.word >= core::bitband::kPeripheralBase)
    return bus_.Write(t.word, 4, core::BitBandWrite(bus_.Read(t.word, 4), t.bit, value));
  // The whole word is read first so that its other 31 bits are written back unchanged.
  std::uint32_t word = 0;
  if (!kSram.Holds(t.word, 4) || !engine_.TryRead(t.word, &word, 4))
    throw BusError(alias, "bit-band write of " + Hex(t.word) + ", outside SRAM");
  word = core::BitBandWrite(word, t.bit, value);
  engine_.Write(t.word, &word, 4);
  return WriteEffect{};
}

}  // namespace sim
