// The peer's console: snprintf into a line buffer on the stack, then each
// character through the ROM's character put, a carriage return before each
// line feed. It keeps no state: the console is UART0, a constant.
#include "bench/peer/peer_console.h"

#include <stdarg.h>
#include <stdio.h>

#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr std::uint32_t kConsoleBase = dev::uart::kUart0Base;

void ConsoleWrite(const char* pcText) {
  for (; *pcText != '\0'; ++pcText) {
    if (*pcText == '\n') ROM_UARTCharPut(kConsoleBase, '\r');
    ROM_UARTCharPut(kConsoleBase, static_cast<unsigned char>(*pcText));
  }
}

}  // namespace

void ConsolePrintf(const char* pcFormat, ...) {
  char pcLine[32];
  va_list vaArgs;
  va_start(vaArgs, pcFormat);
  vsnprintf(pcLine, sizeof pcLine, pcFormat, vaArgs);
  va_end(vaArgs);
  ConsoleWrite(pcLine);
}

