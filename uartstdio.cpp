// Serial console: UART selection, raw output and the printf-style formatter.
//
// Invariant of the output path: every character leaves through UARTwrite, and
// UARTwrite hands each one to the ROM's blocking character put, a carriage
// return first for every line feed. Nothing is buffered between calls.
#include "utils/uartstdio.h"

#include <cstdarg>
#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr std::uint32_t kPorts = 3;

// Register base and peripheral identifier of UART0, UART1, UART2, by port number.
const std::uint32_t g_ui32UARTBase[kPorts] = {dev::uart::kUart0Base, dev::uart::kUart1Base,
                                              dev::uart::kUart2Base};
const std::uint32_t g_ui32UARTPeriph[kPorts] = {dev::periph::kUart0, dev::periph::kUart1,
                                                dev::periph::kUart2};

const char* const g_pcHex = "0123456789abcdef";

constexpr char kError[] = "ERROR";
constexpr char kNull[] = "(null)";
constexpr std::uint32_t kBufLen = 16;  // the number buffer
constexpr std::uint32_t kMaxFill = 14;  // more fill than this gives none at all

}  // namespace

// Base address of the console UART; 0 until a console is selected.
static std::uint32_t g_ui32Base = 0;

// One byte of console state that the memory map reserves beside g_ui32Base.
// This console only transmits, so nothing reads or writes it.
[[gnu::used]] static bool bLastWasCR = false;

void UARTStdioConfig(std::uint32_t ui32PortNum, std::uint32_t ui32Baud, std::uint32_t ui32SrcClock) {
  // Ports beyond the tables are treated like an absent UART.
  if (ui32PortNum >= kPorts || !ROM_SysCtlPeripheralPresent(g_ui32UARTPeriph[ui32PortNum])) {
    return;
  }
  g_ui32Base = g_ui32UARTBase[ui32PortNum];
  ROM_SysCtlPeripheralEnable(g_ui32UARTPeriph[ui32PortNum]);
  ROM_UARTConfigSetExpClk(g_ui32Base, ui32SrcClock, ui32Baud, dev::uart::kConfig8N1);
  ROM_UARTEnable(g_ui32Base);
}

std::int32_t UARTwrite(const char* pcBuf, std::uint32_t ui32Len) {
  // No console selected yet: the characters go nowhere.
  const std::uint32_t ui32Base = g_ui32Base;
  if (ui32Base != 0) {
    for (const char* pcEnd = pcBuf + ui32Len; pcBuf != pcEnd; ++pcBuf) {
      if (*pcBuf == '\n') ROM_UARTCharPut(ui32Base, '\r');
      ROM_UARTCharPut(ui32Base, static_cast<unsigned char>(*pcBuf));
    }
  }
  return static_cast<std::int32_t>(ui32Len);
}

namespace {

std::uint32_t Length(const char* pcStr) {
  std::uint32_t n = 0;
  while (pcStr[n] != '\0') ++n;
  return n;
}

}  // namespace

// One pass over the format. The number field is assembled in this frame, so
// the whole formatter needs one frame and one 16-character buffer.
void UARTvprintf(const char* pcString, va_list vaArgP) {
  if (pcString == nullptr) return;

  while (*pcString != '\0') {
    // Phase 1: the literal run up to the next '%' or the end, in one write.
    std::uint32_t ui32Idx = 0;
    while (pcString[ui32Idx] != '%' && pcString[ui32Idx] != '\0') ++ui32Idx;
    UARTwrite(pcString, ui32Idx);
    pcString += ui32Idx;
    if (*pcString != '%') break;
    ++pcString;

    // Phase 2: width digits, a leading '0' choosing zero fill.
    std::uint32_t ui32Count = 0;
    char cFill = ' ';
    char c = *pcString;
    while (c >= '0' && c <= '9') {
      if (c == '0' && ui32Count == 0) cFill = '0';
      ui32Count = ui32Count * 10 + static_cast<std::uint32_t>(c - '0');
      c = *++pcString;
    }

    // Phase 3: the conversion. The terminator is not stepped over.
    if (c != '\0') ++pcString;
    std::uint32_t ui32Value;
    std::uint32_t ui32Base = 10;
    std::uint32_t ui32Neg = 0;
    switch (c) {
      case 'c': {
        const char cChar = static_cast<char>(va_arg(vaArgP, std::uint32_t));
        UARTwrite(&cChar, 1);
        continue;
      }
      case 's': {
        const char* pcStr = va_arg(vaArgP, const char*);
        if (pcStr == nullptr) pcStr = kNull;
        const std::uint32_t ui32Len = Length(pcStr);
        UARTwrite(pcStr, ui32Len);
        // Strings stand left and are filled with spaces only.
        for (std::uint32_t i = ui32Len; i < ui32Count; ++i) UARTwrite(" ", 1);
        continue;
      }
      case '%':
        UARTwrite("%", 1);
        continue;
      case 'd':
      case 'i': {
        const std::int32_t i32Value = va_arg(vaArgP, std::int32_t);
        ui32Value = static_cast<std::uint32_t>(i32Value);
        if (i32Value < 0) {  // negated unsigned, so INT32_MIN stays exact
          ui32Value = 0u - ui32Value;
          ui32Neg = 1;
        }
        break;
      }
      case 'u':
        ui32Value = va_arg(vaArgP, std::uint32_t);
        break;
      case 'x':
      case 'X':
      case 'p':
        ui32Value = va_arg(vaArgP, std::uint32_t);
        ui32Base = 16;
        break;
      default:  // unsupported, the terminator included: no argument is taken
        UARTwrite(kError, static_cast<std::uint32_t>(sizeof kError) - 1);
        continue;
    }

    // Phase 4: the number field. Largest power of the base not above the
    // value, and the digit count.
    ui32Idx = 1;
    std::uint32_t ui32Digits = 1;
    while (ui32Idx * ui32Base <= ui32Value && (ui32Idx * ui32Base) / ui32Base == ui32Idx) {
      ui32Idx *= ui32Base;
      ++ui32Digits;
    }

    // Fill count, unsigned: a width too small wraps far above the limit.
    std::uint32_t ui32Fill = ui32Count - ui32Digits - ui32Neg;
    if (ui32Fill > kMaxFill) ui32Fill = 0;

    // Sign and fill take at most 15 places, so only the digits can reach the
    // end of the buffer; a longer field goes out in pieces.
    char pcBuf[kBufLen];
    std::uint32_t ui32Pos = 0;
    if (ui32Neg != 0 && cFill == '0') {  // zero fill: the sign goes first
      pcBuf[ui32Pos++] = '-';
      ui32Neg = 0;
    }
    for (; ui32Fill != 0; --ui32Fill) pcBuf[ui32Pos++] = cFill;
    if (ui32Neg != 0) pcBuf[ui32Pos++] = '-';
    for (; ui32Idx != 0; ui32Idx /= ui32Base) {
      if (ui32Pos == kBufLen) {
        UARTwrite(pcBuf, ui32Pos);
        ui32Pos = 0;
      }
      pcBuf[ui32Pos++] = g_pcHex[(ui32Value / ui32Idx) % ui32Base];
    }
    UARTwrite(pcBuf, ui32Pos);
  }
}

void UARTprintf(const char* pcString, ...) {
  va_list vaArgP;
  va_start(vaArgP, pcString);
  UARTvprintf(pcString, vaArgP);
  va_end(vaArgP);
}
