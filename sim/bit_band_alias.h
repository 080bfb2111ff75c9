// The bit-band aliases of SRAM and of the peripherals: a word of the alias
// reads or writes one bit of its region, SRAM directly, a peripheral
// register through the bus (a read-modify-write). The board maps the
// aliases and calls these from its memory hooks.
#pragma once

#include <cstdint>

#include "sim/bus.h"
#include "sim/bus_error.h"
#include "sim/unicorn_engine.h"

namespace sim {

class BitBandAlias {
 public:
  BitBandAlias(uc::Engine& engine, Bus& bus) : engine_(engine), bus_(bus) {}
  // Throw BusError where the bit's word is outside SRAM or the bus refuses it.
  std::uint32_t Read(std::uint32_t alias);
  // What the register write caused; nothing for SRAM.
  WriteEffect Write(std::uint32_t alias, std::uint32_t value);

 private:
  uc::Engine& engine_;
  Bus& bus_;
};

}  // namespace sim
