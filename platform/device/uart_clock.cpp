// UARTClockSourceSet: the baud clock source of one UART.

#include <cstdint>

#include "platform/device/mmio.h"
#include "platform/device/registers.h"
#include "platform/platform.h"

// Stores the source code (system clock or internal oscillator) in the UART's
// clock-configuration register.
void UARTClockSourceSet(std::uint32_t ui32Base, std::uint32_t ui32Source) {
  dev::Reg(ui32Base + dev::uart::CC) = ui32Source;
}
