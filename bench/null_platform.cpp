// A platform binding that does nothing: every operation returns at once and
// every UART is present. Benchmarks of the console link it so that they time
// the formatter and the line-end rule, not a recorder or a terminal.
#include "platform/platform.h"

extern "C" {

std::uint32_t ROM_SysCtlPeripheralPresent(std::uint32_t) { return 1; }
void ROM_SysCtlPeripheralEnable(std::uint32_t) {}
void ROM_GPIOPinConfigure(std::uint32_t) {}
void ROM_GPIOPinTypeUART(std::uint32_t, std::uint8_t) {}
void ROM_UARTConfigSetExpClk(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ROM_UARTEnable(std::uint32_t) {}
void ROM_UARTCharPut(std::uint32_t, unsigned char) {}
RomUARTCharPut ROM_UARTCharPutFunction() { return ROM_UARTCharPut; }
void SysCtlClockSet(std::uint32_t) {}
void UARTClockSourceSet(std::uint32_t, std::uint32_t) {}

}  // extern "C"
