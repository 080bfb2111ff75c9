// What the application hands to the platform operations: peripheral
// identifiers, pin words, base addresses and configuration words, plus the
// device's memory map.
//
// The registers and their fields are in platform/device/registers.h, which
// only the device binding and the board simulator include: the application
// never sees a register.
#pragma once

#include <cstdint>

namespace dev {

// ---- Memory map -----------------------------------------------------------
inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 256 * 1024;
inline constexpr std::uint32_t kSramBase = 0x20000000;
inline constexpr std::uint32_t kSramSize = 32 * 1024;
// The static data above the stack: local_tm 36, _tz 16, g_ui32Base 4,
// bLastWasCR 1. firmware.ld's __DATA_SIZE; the link checks that they agree.
inline constexpr std::uint32_t kDataSize = 57;
inline constexpr std::uint32_t kRomBase = 0x01000000;
inline constexpr std::uint32_t kRomSize = 64 * 1024;
inline constexpr std::uint32_t kPeripheralBase = 0x40000000;  // peripheral window
inline constexpr std::uint32_t kPeripheralSize = 0x00100000;  // up to system control
inline constexpr std::uint32_t kScsBase = 0xE000E000;         // system control space
inline constexpr std::uint32_t kScsSize = 0x00001000;

// ---- Peripheral identifiers (arguments of the ROM's system-control calls) ---
namespace periph {
inline constexpr std::uint32_t kGpioA = 0xF0000800;
inline constexpr std::uint32_t kUart0 = 0xF0001800;
inline constexpr std::uint32_t kUart1 = 0xF0001801;
inline constexpr std::uint32_t kUart2 = 0xF0001802;
// UART n's identifier is UART0's plus n.
constexpr std::uint32_t Uart(std::uint32_t n) { return kUart0 + n; }
static_assert(Uart(1) == kUart1 && Uart(2) == kUart2);
// Class (bits 15:8) and instance (bits 7:0) of an identifier.
constexpr std::uint32_t Class(std::uint32_t id) { return (id >> 8) & 0xFF; }
constexpr std::uint32_t Instance(std::uint32_t id) { return id & 0xFF; }
inline constexpr std::uint32_t kClassGpio = 0x08;
inline constexpr std::uint32_t kClassUart = 0x18;
}  // namespace periph

// ---- System clock -------------------------------------------------------------
namespace sysctl {
inline constexpr std::uint32_t kPioscHz = 16'000'000;  // the internal oscillator

// The word handed to SysCtlClockSet: PLL from the 16 MHz main oscillator, divided by 4.
inline constexpr std::uint32_t kClockConfig = 0x01C00540;
}  // namespace sysctl

// ---- GPIO port A ------------------------------------------------------------------
namespace gpio {
inline constexpr std::uint32_t kPortABase = 0x40004000;

inline constexpr std::uint8_t kPins0And1 = 0x03;
// Pin-function words: (offset of the pin's PCTL nibble << 8) | function code.
inline constexpr std::uint32_t kPA0_U0RX = 0x00000001;
inline constexpr std::uint32_t kPA1_U0TX = 0x00000401;
constexpr std::uint32_t PinFunctionShift(std::uint32_t word) { return (word >> 8) & 0xFF; }
constexpr std::uint32_t PinFunctionCode(std::uint32_t word) { return word & 0xF; }
}  // namespace gpio

// ---- UART -------------------------------------------------------------------------
namespace uart {
inline constexpr std::uint32_t kUart0Base = 0x4000C000;
inline constexpr std::uint32_t kUart1Base = 0x4000D000;
inline constexpr std::uint32_t kUart2Base = 0x4000E000;
// UART n's registers lie n blocks of 4 KiB above UART0's.
inline constexpr std::uint32_t kBaseStride = 0x1000;
constexpr std::uint32_t Base(std::uint32_t n) { return kUart0Base + n * kBaseStride; }
static_assert(Base(1) == kUart1Base && Base(2) == kUart2Base);

inline constexpr std::uint32_t kClockSystem = 0;  // clock source: the system clock
inline constexpr std::uint32_t kClockPiosc = 5;   // clock source: the 16 MHz internal oscillator

inline constexpr std::uint32_t kConfig8N1 = 0x60;  // 8 data bits, no parity, 1 stop bit

inline constexpr std::uint32_t kConsoleBaud = 115200;
inline constexpr std::uint32_t kConsoleClockHz = sysctl::kPioscHz;
}  // namespace uart

}  // namespace dev
