// Every fixed address and constant of the device that this project knows.
//
// The firmware's device binding, the host binding and the board simulator all
// read the device from here, so a register or a ROM slot is named exactly once.
// Registers are written as block base + offset; the offset is the number that
// the device's data sheet would give.
#pragma once

#include <cstdint>

namespace dev {

// ---- Memory map -----------------------------------------------------------
inline constexpr std::uint32_t kFlashBase = 0x00000000;
inline constexpr std::uint32_t kFlashSize = 256 * 1024;
inline constexpr std::uint32_t kSramBase = 0x20000000;
inline constexpr std::uint32_t kSramSize = 32 * 1024;
inline constexpr std::uint32_t kRomBase = 0x01000000;
inline constexpr std::uint32_t kRomSize = 64 * 1024;
inline constexpr std::uint32_t kPeripheralBase = 0x40000000;  // peripheral window
inline constexpr std::uint32_t kPeripheralSize = 0x00100000;  // up to system control
inline constexpr std::uint32_t kScsBase = 0xE000E000;         // system control space
inline constexpr std::uint32_t kScsSize = 0x00001000;

// ---- On-chip ROM driver library ---------------------------------------------
// The API table is an array of pointers to driver tables; a driver table is an
// array of function pointers, indexed by slot.
namespace rom {
inline constexpr std::uint32_t kApiTable = 0x01000010;

enum class Table : std::uint32_t { Uart = 1, Gpio = 4, SysCtl = 13 };

inline constexpr std::uint32_t kSlotUARTCharPut = 0;            // UART table
inline constexpr std::uint32_t kSlotUARTConfigSetExpClk = 5;    // UART table
inline constexpr std::uint32_t kSlotUARTEnable = 7;             // UART table
inline constexpr std::uint32_t kSlotGPIOPinTypeUART = 21;       // GPIO table
inline constexpr std::uint32_t kSlotGPIOPinConfigure = 26;      // GPIO table
inline constexpr std::uint32_t kSlotSysCtlPeripheralPresent = 4;  // system-control table
inline constexpr std::uint32_t kSlotSysCtlPeripheralEnable = 6;   // system-control table

// Address of the API table's word that points at a driver table.
constexpr std::uint32_t TableEntry(Table t) {
  return kApiTable + 4 * static_cast<std::uint32_t>(t);
}
static_assert(TableEntry(Table::Uart) == 0x01000014);
static_assert(TableEntry(Table::Gpio) == 0x01000020);
static_assert(TableEntry(Table::SysCtl) == 0x01000044);
}  // namespace rom

// ---- Peripheral identifiers (arguments of the ROM's system-control calls) ---
namespace periph {
inline constexpr std::uint32_t kGpioA = 0xF0000800;
inline constexpr std::uint32_t kUart0 = 0xF0001800;
inline constexpr std::uint32_t kUart1 = 0xF0001801;
inline constexpr std::uint32_t kUart2 = 0xF0001802;
// Class (bits 15:8) and instance (bits 7:0) of an identifier.
constexpr std::uint32_t Class(std::uint32_t id) { return (id >> 8) & 0xFF; }
constexpr std::uint32_t Instance(std::uint32_t id) { return id & 0xFF; }
inline constexpr std::uint32_t kClassGpio = 0x08;
inline constexpr std::uint32_t kClassUart = 0x18;
}  // namespace periph

// ---- System control -----------------------------------------------------------
namespace sysctl {
inline constexpr std::uint32_t kBase = 0x400FE000;
inline constexpr std::uint32_t RIS = kBase + 0x050;   // raw interrupt status
inline constexpr std::uint32_t MISC = kBase + 0x058;  // write 1 to clear RIS bits
inline constexpr std::uint32_t RCC = kBase + 0x060;   // run-mode clock configuration
inline constexpr std::uint32_t RCC2 = kBase + 0x070;  // run-mode clock configuration 2
inline constexpr std::uint32_t PPGPIO = kBase + 0x308;    // GPIO present
inline constexpr std::uint32_t PPUART = kBase + 0x318;    // UART present
inline constexpr std::uint32_t RCGCGPIO = kBase + 0x608;  // GPIO run-mode clock gating
inline constexpr std::uint32_t RCGCUART = kBase + 0x618;  // UART run-mode clock gating

inline constexpr std::uint32_t kRisPllLock = 1u << 6;
inline constexpr std::uint32_t kRisMoscPup = 1u << 8;

inline constexpr std::uint32_t kRccReset = 0x078E3AD1;
inline constexpr std::uint32_t kRcc2Reset = 0x07C06810;

// RCC fields; the clock configuration word uses the same positions.
inline constexpr std::uint32_t kRccMoscDis = 1u << 0;
inline constexpr std::uint32_t kRccOscSrcMask = 0x3u << 4;
inline constexpr std::uint32_t kRccXtalMask = 0x1Fu << 6;
inline constexpr std::uint32_t kRccBypass = 1u << 11;
inline constexpr std::uint32_t kRccPwrDn = 1u << 13;
inline constexpr std::uint32_t kRccUseSysDiv = 1u << 22;
inline constexpr std::uint32_t kRccSysDivShift = 23;
inline constexpr std::uint32_t kRccSysDivMask = 0xFu << kRccSysDivShift;
inline constexpr std::uint32_t kRcc2UseRcc2 = 1u << 31;

inline constexpr std::uint32_t kXtal16MHz = 0x15;  // XTAL field code of a 16 MHz crystal
inline constexpr std::uint32_t kPllHz = 400'000'000;  // halved before the divider
inline constexpr std::uint32_t kPioscHz = 16'000'000;

// The word handed to SysCtlClockSet: PLL from the 16 MHz main oscillator, divided by 4.
inline constexpr std::uint32_t kClockConfig = 0x01C00540;
static_assert(kClockConfig == (((4u - 1) << kRccSysDivShift) | kRccUseSysDiv | (kXtal16MHz << 6)));
}  // namespace sysctl

// ---- GPIO port A ------------------------------------------------------------------
namespace gpio {
inline constexpr std::uint32_t kPortABase = 0x40004000;
inline constexpr std::uint32_t AFSEL = 0x420;  // offset: alternate function select
inline constexpr std::uint32_t DEN = 0x51C;    // offset: digital enable
inline constexpr std::uint32_t PCTL = 0x52C;   // offset: port control, 4 bits a pin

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
inline constexpr std::uint32_t DR = 0x000;    // offset: data
inline constexpr std::uint32_t FR = 0x018;    // offset: flags
inline constexpr std::uint32_t IBRD = 0x024;  // offset: integer baud divisor
inline constexpr std::uint32_t FBRD = 0x028;  // offset: fractional baud divisor (64ths)
inline constexpr std::uint32_t LCRH = 0x02C;  // offset: line control
inline constexpr std::uint32_t CTL = 0x030;   // offset: control
inline constexpr std::uint32_t CC = 0xFC8;    // offset: clock configuration

inline constexpr std::uint32_t kFrTxFull = 1u << 5;
inline constexpr std::uint32_t kFrTxEmpty = 1u << 7;
inline constexpr std::uint32_t kLcrhPen = 1u << 1;
inline constexpr std::uint32_t kLcrhEps = 1u << 2;
inline constexpr std::uint32_t kLcrhStp2 = 1u << 3;
inline constexpr std::uint32_t kLcrhFen = 1u << 4;
inline constexpr std::uint32_t kLcrhWlenShift = 5;
inline constexpr std::uint32_t kCtlUartEn = 1u << 0;
inline constexpr std::uint32_t kCtlHse = 1u << 5;
inline constexpr std::uint32_t kCtlTxe = 1u << 8;
inline constexpr std::uint32_t kCtlRxe = 1u << 9;

inline constexpr std::uint32_t kClockSystem = 0;  // CC code: baud clock from the system clock
inline constexpr std::uint32_t kClockPiosc = 5;   // CC code: the 16 MHz internal oscillator

inline constexpr std::uint32_t kConfig8N1 = 0x60;  // LCRH: 8 data bits, no parity, 1 stop bit
static_assert(kConfig8N1 == (3u << kLcrhWlenShift));

inline constexpr std::uint32_t kConsoleBaud = 115200;
inline constexpr std::uint32_t kConsoleClockHz = sysctl::kPioscHz;
}  // namespace uart

// ---- Cortex-M4 system control block -------------------------------------------------
namespace scb {
inline constexpr std::uint32_t ICSR = 0xE000ED04;   // interrupt control and state
inline constexpr std::uint32_t SHCSR = 0xE000ED24;  // system handler control and state
inline constexpr std::uint32_t CPACR = 0xE000ED88;  // coprocessor access control
inline constexpr std::uint32_t kCpacrFpuFull = 0x00F00000;  // CP10 and CP11, full access
inline constexpr std::uint32_t kShcsrFaultEnables = 0x7u << 16;  // MemManage, BusFault, UsageFault
}  // namespace scb

}  // namespace dev
