// Where things are: the device's memory regions, and the image's own layout
// (stack top, static data) as its symbols give it.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/device_map.h"
#include "sim/core/system_map.h"
#include "sim/elf_image.h"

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

// The regions of the default memory map that never execute: peripheral
// (0x40000000-0x5FFFFFFF), device and system (0xA0000000 up).
constexpr bool ExecuteNever(std::uint32_t address) {
  return (address >= 0x40000000u && address < 0x60000000u) || address >= 0xA0000000u;
}

// The image's layout from the symbols its linker script defines; a field is
// empty when the image does not define the symbol.
struct ImageLayout {
  std::optional<std::uint32_t> stack_top;   // __STACK_TOP
  std::optional<std::uint32_t> data_start;  // __data_start
  std::optional<std::uint32_t> data_end;    // __data_end

  static ImageLayout From(const SymbolTable& symbols) {
    return ImageLayout{symbols.Address("__STACK_TOP"), symbols.Address("__data_start"),
                       symbols.Address("__data_end")};
  }
  // Bytes of static data, when the image says where it lies.
  std::optional<std::uint32_t> data_size() const {
    if (!data_start || !data_end || *data_end < *data_start) return std::nullopt;
    return *data_end - *data_start;
  }
};

}  // namespace sim
