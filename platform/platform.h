// The platform operations that the application and the console call.
//
// The firmware binds them to the device (platform/device/): the ROM_ calls go
// through the on-chip ROM's driver tables, the other two program registers.
// The host binds them to a recorder (platform/host/). Neither the console nor
// the application touches a register itself.
#pragma once

#include <cstdint>

#include "platform/device_map.h"
#if FW_TARGET_DEVICE
#include "platform/device/rom_lookup.h"
#endif

// C linkage keeps the symbols plain for debuggers and the simulator.
extern "C" {

// The operations the image calls from more than one place: on the device
// one shared stub each (platform/device/rom_calls.cpp).

// On-chip ROM, system-control table.
void ROM_SysCtlPeripheralEnable(std::uint32_t ui32Peripheral);

// On-chip ROM, GPIO table.
void ROM_GPIOPinConfigure(std::uint32_t ui32PinConfig);

// The operations the image calls from one place. On the device each is the
// ROM's own function, read from its driver table where it is called: a stub
// of its own would cost more than the call.
#if FW_TARGET_DEVICE
// The presence query answers nonzero when the peripheral is present.
inline std::uint32_t ROM_SysCtlPeripheralPresent(std::uint32_t ui32Peripheral) {
  return dev::rom::Lookup<dev::rom::Function::SysCtlPeripheralPresent, std::uint32_t (*)(std::uint32_t)>()(
      ui32Peripheral);
}
inline void ROM_GPIOPinTypeUART(std::uint32_t ui32Port, std::uint8_t ui8Pins) {
  dev::rom::Lookup<dev::rom::Function::GPIOPinTypeUART, void (*)(std::uint32_t, std::uint8_t)>()(ui32Port,
                                                                                                ui8Pins);
}
inline void ROM_UARTConfigSetExpClk(std::uint32_t ui32Base, std::uint32_t ui32UARTClk, std::uint32_t ui32Baud,
                                    std::uint32_t ui32Config) {
  dev::rom::Lookup<dev::rom::Function::UARTConfigSetExpClk,
                   void (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t)>()(ui32Base, ui32UARTClk,
                                                                                         ui32Baud, ui32Config);
}
inline void ROM_UARTEnable(std::uint32_t ui32Base) {
  dev::rom::Lookup<dev::rom::Function::UARTEnable, void (*)(std::uint32_t)>()(ui32Base);
}
#else
std::uint32_t ROM_SysCtlPeripheralPresent(std::uint32_t ui32Peripheral);
void ROM_GPIOPinTypeUART(std::uint32_t ui32Port, std::uint8_t ui8Pins);
void ROM_UARTConfigSetExpClk(std::uint32_t ui32Base, std::uint32_t ui32UARTClk, std::uint32_t ui32Baud,
                             std::uint32_t ui32Config);
void ROM_UARTEnable(std::uint32_t ui32Base);
#endif
// Waits until the UART can take the character, then hands it over.
void ROM_UARTCharPut(std::uint32_t ui32Base, unsigned char ucData);
// The same character put as a function to call directly, for a loop over
// many characters: the driver table is read once per loop, not once per
// character. Each call of it is one ROM_UARTCharPut.
using RomUARTCharPut = void (*)(std::uint32_t ui32Base, unsigned char ucData);
#if FW_TARGET_DEVICE
// On the device it is two loads, written out where it is used.
inline RomUARTCharPut ROM_UARTCharPutFunction() {
  return dev::rom::Lookup<dev::rom::Function::UARTCharPut, RomUARTCharPut>();
}
#else
RomUARTCharPut ROM_UARTCharPutFunction();
#endif

// Driver functions called directly.
void SysCtlClockSet(std::uint32_t ui32Config);
void UARTClockSourceSet(std::uint32_t ui32Base, std::uint32_t ui32Source);

}  // extern "C"
