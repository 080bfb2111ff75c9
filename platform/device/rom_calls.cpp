// The ROM_ operations the image calls from more than one place: each one
// loads its driver table from the ROM's API table, loads its slot and jumps
// there. Table and slot come from the one list of platform/rom_functions.h.
// The ones called from one place are read where they are called
// (platform/platform.h).

#include <cstdint>

#include "platform/platform.h"
#include "platform/device/rom_lookup.h"
#include "platform/rom_functions.h"

namespace {

using dev::rom::Function;

template <Function F, typename Fn>
inline Fn RomFunction() {
  return dev::rom::Lookup<F, Fn>();
}

}  // namespace

void ROM_SysCtlPeripheralEnable(std::uint32_t ui32Peripheral) {
  RomFunction<Function::SysCtlPeripheralEnable, void (*)(std::uint32_t)>()(ui32Peripheral);
}

void ROM_GPIOPinConfigure(std::uint32_t ui32PinConfig) {
  RomFunction<Function::GPIOPinConfigure, void (*)(std::uint32_t)>()(ui32PinConfig);
}

void ROM_UARTCharPut(std::uint32_t ui32Base, unsigned char ucData) {
  RomFunction<Function::UARTCharPut, void (*)(std::uint32_t, unsigned char)>()(ui32Base, ucData);
}
