// Serial console: UART selection, raw output and the printf-style formatter.
//
// Invariant of the output path: every character leaves through UARTwrite, and
// UARTwrite hands each one to the ROM's blocking character put
// (ROM_UARTCharPut, called directly), a carriage return first for every line feed. Nothing is buffered between calls.
#include "utils/uartstdio.h"

#include <cstdarg>
#include <cstdint>

#include "platform/platform.h"

namespace {

constexpr std::uint32_t kPorts = 3;  // UART0, UART1, UART2

constexpr char kError[] = "ERROR";
constexpr char kNull[] = "(null)";
constexpr std::uint32_t kMaxFill = 14;  // more fill than this gives none at all
constexpr std::uint32_t kMaxDigits = 10;  // 4294967295 in base 10
// The number buffer holds the longest field: fill, sign and digits.
constexpr std::uint32_t kBufLen = kMaxFill + 1 + kMaxDigits;
constexpr std::uint32_t kDecimalDigits = 10;  // digits above 9 are the letters from 'a'

}  // namespace

// Base address of the console UART; 0 until a console is selected.
static std::uint32_t g_ui32Base = 0;

// One byte of console state that the memory map reserves beside g_ui32Base.
// This console only transmits, so nothing reads or writes it.
[[gnu::used]] static bool bLastWasCR = false;

void UARTStdioConfig(std::uint32_t ui32PortNum, std::uint32_t ui32Baud, std::uint32_t ui32SrcClock) {
  // Ports above the last UART are treated like an absent UART.
  if (ui32PortNum >= kPorts) return;
  // Identifier and register base follow from the port number.
  const std::uint32_t ui32Periph = dev::periph::Uart(ui32PortNum);
  if (ROM_SysCtlPeripheralPresent(ui32Periph) == 0) return;
  const std::uint32_t ui32Base = dev::uart::Base(ui32PortNum);
  g_ui32Base = ui32Base;
  ROM_SysCtlPeripheralEnable(ui32Periph);
  ROM_UARTConfigSetExpClk(ui32Base, ui32SrcClock, ui32Baud, dev::uart::kConfig8N1);
  ROM_UARTEnable(ui32Base);
}

std::int32_t UARTwrite(const char* pcBuf, std::uint32_t ui32Len) {
  // No console selected yet: the characters go nowhere.
  const std::uint32_t ui32Base = g_ui32Base;
  if (ui32Base != 0 && ui32Len != 0) {
    const RomUARTCharPut put = ROM_UARTCharPutFunction();  // ROM_UARTCharPut, looked up once
    const char* const pcEnd = pcBuf + ui32Len;
    do {
      // Read again after each put: nothing of the character is kept across a call.
      if (*pcBuf == '\n') put(ui32Base, '\r');
      put(ui32Base, static_cast<unsigned char>(*pcBuf));
    } while (++pcBuf != pcEnd);
  }
  return static_cast<std::int32_t>(ui32Len);
}

namespace {

std::uint32_t Length(const char* pcStr) {
  const char* pcEnd = pcStr;
  while (*pcEnd != '\0') ++pcEnd;
  return static_cast<std::uint32_t>(pcEnd - pcStr);
}

// Fill before a field of ui32Len characters that should be ui32Width wide:
// none when the width is smaller, or when it would take more than kMaxFill
// (the count is unsigned, so a width too small wraps far above the limit).
std::uint32_t FillCount(std::uint32_t ui32Width, std::uint32_t ui32Len) {
  const std::uint32_t ui32Fill = ui32Width - ui32Len;
  return ui32Fill > kMaxFill ? 0 : ui32Fill;
}

// Writes the digits of ui32Value in base ui32Base at the end of the number
// buffer, least significant first, then leading zeros up to ui32ZeroWidth
// places (under the fill rule), and returns where they start. Out of line,
// its working registers stay out of the formatter's frame.
[[gnu::noinline]] char* Digits(char* pcBuf, std::uint32_t ui32Value, std::uint32_t ui32Base,
                               std::uint32_t ui32ZeroWidth) {
  char* const pcEnd = pcBuf + kBufLen;
  char* pcPos = pcEnd;
  do {
    const std::uint32_t ui32D = ui32Value % ui32Base;
    ui32Value /= ui32Base;
    std::uint32_t ui32Char = '0' + ui32D;
    if (ui32D >= kDecimalDigits) ui32Char += 'a' - '0' - kDecimalDigits;  // digits above 9: 'a' on
    *--pcPos = static_cast<char>(ui32Char);
  } while (ui32Value != 0);
  for (std::uint32_t ui32Fill = FillCount(ui32ZeroWidth, static_cast<std::uint32_t>(pcEnd - pcPos));
       ui32Fill != 0; --ui32Fill) {
    *--pcPos = '0';
  }
  return pcPos;
}

}  // namespace

// One pass over the format, in named phases. The number field is assembled in
// this frame, in one buffer that holds the longest field, and goes out in one
// write.
void UARTvprintf(const char* pcString, va_list vaArgP) {
  if (pcString == nullptr) return;

  for (;;) {
    // Phase 1: the literal run up to the next '%' or the end, in one write.
    const char* pcRun = pcString;
    char c = *pcString;
    while (c != '%' && c != '\0') c = *++pcString;
    UARTwrite(pcRun, static_cast<std::uint32_t>(pcString - pcRun));
    if (c == '\0') return;

    // Phase 2: width digits, a leading '0' choosing zero fill.
    std::uint32_t ui32Count = 0;
    char cFill = ' ';
    std::uint32_t ui32Digit;
    while ((ui32Digit = static_cast<std::uint32_t>(c = *++pcString) - '0') <= 9) {
      if (ui32Digit == 0 && ui32Count == 0) cFill = '0';
      ui32Count = ui32Count * 10 + ui32Digit;
    }
    // Past the conversion character; a terminator stays, to end the next run.
    if (c != '\0') ++pcString;

    // Phase 3: the conversion, as the characters to write: a number field,
    // a string (with the spaces after it), one character, or "ERROR". The
    // number conversions set value, base and sign; the field follows below.
    char pcBuf[kBufLen];
    const char* pcOut = pcBuf;
    std::uint32_t ui32Len = 1;
    std::uint32_t ui32Pad = 0;  // spaces after a string
    std::uint32_t ui32Value = 0;
    std::uint32_t ui32Base = 0;  // 0: not a number
    std::uint32_t ui32Neg = 0;
    if (c == 'd' || c == 'i') {
      ui32Value = va_arg(vaArgP, std::uint32_t);
      ui32Base = 10;
      if (static_cast<std::int32_t>(ui32Value) < 0) {  // negated unsigned: INT32_MIN stays exact
        ui32Value = 0u - ui32Value;
        ui32Neg = 1;
      }
    } else if (c == 'u') {
      ui32Value = va_arg(vaArgP, std::uint32_t);
      ui32Base = 10;
    } else if (c == 'x' || c == 'X' || c == 'p') {
      ui32Value = va_arg(vaArgP, std::uint32_t);
      ui32Base = 16;
    } else if (c == 's') {
      pcOut = va_arg(vaArgP, const char*);
      if (pcOut == nullptr) pcOut = kNull;
      ui32Len = Length(pcOut);
      // Strings stand left and are filled with spaces only.
      if (ui32Count > ui32Len) ui32Pad = ui32Count - ui32Len;
    } else if (c == 'c' || c == '%') {  // one character, width and fill ignored
      pcBuf[0] = c == '%' ? '%' : static_cast<char>(va_arg(vaArgP, std::uint32_t));
    } else {  // unsupported, the terminator included: no argument is taken
      pcOut = kError;
      ui32Len = static_cast<std::uint32_t>(sizeof kError) - 1;
    }

    if (ui32Base != 0) {
      // Phase 4: the number field, from the end of the buffer backwards. The
      // sign stands beside the digits: under zero fill the zeros count among
      // them ("-0042"), under space fill the spaces come before it ("  -42").
      // After zero fill the spaces find the width met, or as far beyond the
      // fill limit as the zeros were: none follow.
      char* pcPos = Digits(pcBuf, ui32Value, ui32Base, cFill == '0' ? ui32Count - ui32Neg : 0);
      if (ui32Neg != 0) *--pcPos = '-';
      for (std::uint32_t ui32Fill = FillCount(ui32Count, static_cast<std::uint32_t>(pcBuf + kBufLen - pcPos));
           ui32Fill != 0; --ui32Fill) {
        *--pcPos = ' ';
      }
      pcOut = pcPos;
      ui32Len = static_cast<std::uint32_t>(pcBuf + kBufLen - pcPos);
    }
    UARTwrite(pcOut, ui32Len);
    for (; ui32Pad != 0; --ui32Pad) {  // one write each, from the buffer
      pcBuf[0] = ' ';
      UARTwrite(pcBuf, 1);
    }
  }
}

#if FW_TARGET_DEVICE
// On the image UARTprintf is six instructions: under the procedure call
// standard a va_list is the address of the next argument in memory, so
// pushing r1 to r3 right below the caller's stack arguments lines up every
// argument after the format, and that address goes to UARTvprintf in r1.
// 16 bytes of stack, where the compiler's own frame takes 32.
// A naked function gets no call frame information from the compiler, so the
// asm states where the frame and lr are (FW_CFI): without it a debugger
// unwinding from UARTvprintf reads lr as UARTprintf's own return address and
// the backtrace ends here. The rules land in .debug_frame, never in flash.
#ifdef __GCC_HAVE_DWARF2_CFI_ASM
#define FW_CFI(directive) directive "\n"
#else
#define FW_CFI(directive) ""
#endif
[[gnu::naked]] void UARTprintf(const char*, ...) {
  asm volatile(
      "  push {r1, r2, r3}\n"  // the arguments in registers, below those on the stack
      FW_CFI(".cfi_adjust_cfa_offset 12")
      "  push {lr}\n"          // keeps sp 8-byte aligned for the call
      FW_CFI(".cfi_adjust_cfa_offset 4")
      FW_CFI(".cfi_offset lr, -16")
      "  add r1, sp, #4\n"     // the va_list: the first argument after the format
      "  bl %c[vprintf]\n"
      "  ldr lr, [sp], #16\n"  // lr back, and the pushed arguments dropped
      FW_CFI(".cfi_adjust_cfa_offset -16")
      FW_CFI(".cfi_restore lr")
      "  bx lr\n"
      :
      : [vprintf] "i"(UARTvprintf));
}
#undef FW_CFI
#else
void UARTprintf(const char* pcString, ...) {
  va_list vaArgP;
  va_start(vaArgP, pcString);
  UARTvprintf(pcString, vaArgP);
  va_end(vaArgP);
}
#endif
