// The address of a ROM function, read from its driver table's slot: two
// loads, the API table's word for the driver table, then the slot.
#pragma once

#include <cstdint>

#include "platform/rom_functions.h"

namespace dev::rom {

// The ROM function F, typed as Fn.
template <Function F, typename Fn>
inline Fn Lookup() {
  constexpr const Slot& slot = Of(F);
  const auto* driver_table = *reinterpret_cast<const std::uintptr_t* const*>(TableEntry(slot.table));
  return reinterpret_cast<Fn>(driver_table[slot.slot]);
}

}  // namespace dev::rom
