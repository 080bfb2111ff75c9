// The console's bring-up, shared by the application and the cost fixture
// (bench/fixture), so both run the same platform calls in the same order.
#include "utils/console_setup.h"

#include <cstdint>

#include "platform/platform.h"
#include "utils/uartstdio.h"

namespace {
constexpr std::uint32_t kConsolePort = 0;  // UART0
}  // namespace

// Clocks GPIO port A and UART0, routes PA0 and PA1 to UART0, feeds UART0's
// baud clock from the 16 MHz internal oscillator and binds it as the console.
void ConfigureUART() {
  ROM_SysCtlPeripheralEnable(dev::periph::kGpioA);
  ROM_SysCtlPeripheralEnable(dev::periph::kUart0);
  ROM_GPIOPinConfigure(dev::gpio::kPA0_U0RX);
  ROM_GPIOPinConfigure(dev::gpio::kPA1_U0TX);
  ROM_GPIOPinTypeUART(dev::gpio::kPortABase, dev::gpio::kPins0And1);
  UARTClockSourceSet(dev::uart::kUart0Base, dev::uart::kClockPiosc);
  UARTStdioConfig(kConsolePort, dev::uart::kConsoleBaud, dev::uart::kConsoleClockHz);
}
