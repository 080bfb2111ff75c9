// The ROM_ operations: each one loads its driver table from the ROM's API
// table, loads its slot and jumps there. Table and slot come from the one
// list of platform/rom_functions.h.

#include <cstdint>

#include "platform/platform.h"
#include "platform/rom_functions.h"

namespace {

using dev::rom::Function;

// The ROM function F, typed as Fn, from its driver table's slot.
template <Function F, typename Fn>
inline Fn RomFunction() {
  constexpr const dev::rom::Slot& slot = dev::rom::Of(F);
  const auto* driver_table =
      *reinterpret_cast<const std::uintptr_t* const*>(dev::rom::TableEntry(slot.table));
  return reinterpret_cast<Fn>(driver_table[slot.slot]);
}

}  // namespace

// The ROM answers with a word, nonzero when present; a caller's bool may be
// tested on any bit, so the word is narrowed here rather than retyped.
bool ROM_SysCtlPeripheralPresent(std::uint32_t ui32Peripheral) {
  return RomFunction<Function::SysCtlPeripheralPresent, std::uint32_t (*)(std::uint32_t)>()(
             ui32Peripheral) != 0;
}

void ROM_SysCtlPeripheralEnable(std::uint32_t ui32Peripheral) {
  RomFunction<Function::SysCtlPeripheralEnable, void (*)(std::uint32_t)>()(ui32Peripheral);
}

void ROM_GPIOPinConfigure(std::uint32_t ui32PinConfig) {
  RomFunction<Function::GPIOPinConfigure, void (*)(std::uint32_t)>()(ui32PinConfig);
}

void ROM_GPIOPinTypeUART(std::uint32_t ui32Port, std::uint8_t ui8Pins) {
  RomFunction<Function::GPIOPinTypeUART, void (*)(std::uint32_t, std::uint8_t)>()(ui32Port, ui8Pins);
}

void ROM_UARTConfigSetExpClk(std::uint32_t ui32Base, std::uint32_t ui32UARTClk,
                             std::uint32_t ui32Baud, std::uint32_t ui32Config) {
  RomFunction<Function::UARTConfigSetExpClk,
              void (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)>()(
      ui32Base, ui32UARTClk, ui32Baud, ui32Config);
}

void ROM_UARTEnable(std::uint32_t ui32Base) {
  RomFunction<Function::UARTEnable, void (*)(std::uint32_t)>()(ui32Base);
}

void ROM_UARTCharPut(std::uint32_t ui32Base, unsigned char ucData) {
  RomFunction<Function::UARTCharPut, void (*)(std::uint32_t, unsigned char)>()(ui32Base, ucData);
}
