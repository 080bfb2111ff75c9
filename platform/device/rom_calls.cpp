// The ROM_ operations: each one loads its driver table from the ROM's API
// table, loads its slot and jumps there. Table and slot come from
// platform/device_map.h, so each is named once.

#include <cstdint>

#include "platform/device_map.h"
#include "platform/platform.h"

namespace {

using dev::rom::Table;

// The function in slot Slot of driver table T, typed as Fn.
template <Table T, std::uint32_t Slot, typename Fn>
inline Fn RomFunction() {
  const auto* driver_table =
      *reinterpret_cast<const std::uintptr_t* const*>(dev::rom::TableEntry(T));
  return reinterpret_cast<Fn>(driver_table[Slot]);
}

}  // namespace

// The ROM answers with a word, nonzero when present; a caller's bool may be
// tested on any bit, so the word is narrowed here rather than retyped.
bool ROM_SysCtlPeripheralPresent(std::uint32_t ui32Peripheral) {
  return RomFunction<Table::SysCtl, dev::rom::kSlotSysCtlPeripheralPresent,
                     std::uint32_t (*)(std::uint32_t)>()(ui32Peripheral) != 0;
}

void ROM_SysCtlPeripheralEnable(std::uint32_t ui32Peripheral) {
  RomFunction<Table::SysCtl, dev::rom::kSlotSysCtlPeripheralEnable, void (*)(std::uint32_t)>()(
      ui32Peripheral);
}

void ROM_GPIOPinConfigure(std::uint32_t ui32PinConfig) {
  RomFunction<Table::Gpio, dev::rom::kSlotGPIOPinConfigure, void (*)(std::uint32_t)>()(
      ui32PinConfig);
}

void ROM_GPIOPinTypeUART(std::uint32_t ui32Port, std::uint8_t ui8Pins) {
  RomFunction<Table::Gpio, dev::rom::kSlotGPIOPinTypeUART,
              void (*)(std::uint32_t, std::uint8_t)>()(ui32Port, ui8Pins);
}

void ROM_UARTConfigSetExpClk(std::uint32_t ui32Base, std::uint32_t ui32UARTClk,
                             std::uint32_t ui32Baud, std::uint32_t ui32Config) {
  RomFunction<Table::Uart, dev::rom::kSlotUARTConfigSetExpClk,
              void (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)>()(
      ui32Base, ui32UARTClk, ui32Baud, ui32Config);
}

void ROM_UARTEnable(std::uint32_t ui32Base) {
  RomFunction<Table::Uart, dev::rom::kSlotUARTEnable, void (*)(std::uint32_t)>()(ui32Base);
}

void ROM_UARTCharPut(std::uint32_t ui32Base, unsigned char ucData) {
  RomFunction<Table::Uart, dev::rom::kSlotUARTCharPut, void (*)(std::uint32_t, unsigned char)>()(
      ui32Base, ucData);
}
