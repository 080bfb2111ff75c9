// Where things are: the device's memory regions as the board maps them.
#pragma once

#include <cstdint>

#include "platform/device_map.h"
#include "sim/core/system_map.h"

namespace sim {

struct Region {
  const char* name;
  std::uint32_t base;
  std::uint32_t size;
  bool Contains(std::uint32_t address) const { return address >= base && address - base < size; }
  // [address, address + bytes) lies inside the region.
  bool Holds(std::uint32_t address, std::uint32_t bytes) const {
    return Contains(address) && bytes <= size - (address - base);
  }
};

inline constexpr Region kFlash{"flash", dev::kFlashBase, dev::kFlashSize};
inline constexpr std::uint32_t kFlashEraseBlock = 1024;  // the flash erases in blocks of this size
inline constexpr Region kSram{"SRAM", dev::kSramBase, dev::kSramSize};
inline constexpr Region kRom{"ROM", dev::kRomBase, dev::kRomSize};
inline constexpr Region kPeripherals{"peripherals", dev::kPeripheralBase, dev::kPeripheralSize};
inline constexpr Region kSystemControlSpace{"system control space", dev::kScsBase, dev::kScsSize};
inline constexpr Region kDwt{"DWT", core::dwt::kBase, core::dwt::kSize};  // the data watchpoint and trace unit
inline constexpr Region kItm{"ITM", core::itm::kBase, core::itm::kSize};  // the instrumentation trace macrocell
inline constexpr Region kTpiu{"TPIU", core::tpiu::kBase, core::tpiu::kSize};  // the trace port interface unit

// The regions of the default memory map that never execute: peripheral
// (0x40000000-0x5FFFFFFF), device and system (0xA0000000 up).
constexpr bool ExecuteNever(std::uint32_t address) {
  return (address >= 0x40000000u && address < 0x60000000u) || address >= 0xA0000000u;
}

}  // namespace sim
