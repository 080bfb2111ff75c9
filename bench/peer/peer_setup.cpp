/*
 * Clocks and routes UART0 first, then sets its baud rate and frame format and enables it only if
 * it is reported present.
 */
#include "bench/peer/peer_setup.h"

#include "platform/platform.h"

void ConfigureUART() {
  ROM_SysCtlPeripheralEnable(dev::periph::kGpioA);
  ROM_SysCtlPeripheralEnable(dev::periph::kUart0);
  ROM_GPIOPinConfigure(dev::gpio::kPA0_U0RX);
  ROM_GPIOPinConfigure(dev::gpio::kPA1_U0TX);
  ROM_GPIOPinTypeUART(dev::gpio::kPortABase, dev::gpio::kPins0And1);
  UARTClockSourceSet(dev::uart::kUart0Base, dev::uart::kClockPiosc);
  // What the product's console binding does for port 0.
  if (ROM_SysCtlPeripheralPresent(dev::periph::kUart0) == 0) return;
  // UART0 was already enabled above; the repeat keeps the call sequence equal to the product's.
  ROM_SysCtlPeripheralEnable(dev::periph::kUart0);
  // The rate passed must be that of the source UARTClockSourceSet selected, or the baud divisor
  // comes out wrong.
  ROM_UARTConfigSetExpClk(dev::uart::kUart0Base, dev::uart::kConsoleClockHz, dev::uart::kConsoleBaud,
                          dev::uart::kConfig8N1);
  ROM_UARTEnable(dev::uart::kUart0Base);
}
