/*
 * Gathers the characters the console puts into a per-thread string that grows until Take empties
 * it, so a check must take after each print or find earlier output in front.
 */
#include "verify/capture_platform.h"

#include <cstdint>

#include "platform/platform.h"

namespace {
// One per thread, so that threads each formatting with the console keep their characters apart.
thread_local std::string g_wire;
}  // namespace

namespace capture {
std::string Take() {
  std::string out;
  out.swap(g_wire);
  return out;
}

std::string OnTheWire(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // As in UARTwrite, the return precedes the feed: "a\nb" becomes "a\r\nb".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}
}  // namespace capture

extern "C" {
// Nonzero, or UARTStdioConfig would return before setting the base and UARTwrite would drop every
// character.
std::uint32_t ROM_SysCtlPeripheralPresent(std::uint32_t) { return 1; }
void ROM_SysCtlPeripheralEnable(std::uint32_t) {}
void ROM_GPIOPinConfigure(std::uint32_t) {}
void ROM_GPIOPinTypeUART(std::uint32_t, std::uint8_t) {}
void ROM_UARTConfigSetExpClk(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ROM_UARTEnable(std::uint32_t) {}
void ROM_UARTCharPut(std::uint32_t, unsigned char ucData) { g_wire.push_back(static_cast<char>(ucData)); }
// UARTwrite puts through this pointer, which is how its output reaches g_wire.
RomUARTCharPut ROM_UARTCharPutFunction() { return ROM_UARTCharPut; }
void SysCtlClockSet(std::uint32_t) {}
void UARTClockSourceSet(std::uint32_t, std::uint32_t) {}
}
