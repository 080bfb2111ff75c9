// The device's registers and their fields, written as block base + offset;
// an offset is the number the device's data sheet would give.
//
// Only the device binding (platform/device/) and the board simulator include
// this; the application passes the words of platform/device_map.h.
#pragma once

#include <cstdint>

#include "platform/device_map.h"

namespace dev {

// Interrupt lines of the device's interrupt controller (IRQ 0 to 138).
inline constexpr unsigned kInterruptCount = 139;

// Every peripheral's registers lie in a block of its own this size.
inline constexpr std::uint32_t kBlockSize = 0x1000;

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

// RCC2 fields, which replace RCC's while USERCC2 is set.
inline constexpr std::uint32_t kRcc2OscSrcShift = 4;  // 3 bits
inline constexpr std::uint32_t kRcc2Bypass = 1u << 11;
inline constexpr std::uint32_t kRcc2PwrDn = 1u << 13;
inline constexpr std::uint32_t kRcc2SysDivShift = 23;  // 6 bits
inline constexpr std::uint32_t kRcc2UseRcc2 = 1u << 31;

inline constexpr std::uint32_t kXtal16MHz = 0x15;  // XTAL field code of a 16 MHz crystal
inline constexpr std::uint32_t kPllHz = 400'000'000;  // halved before the divider

static_assert(kClockConfig == (((4u - 1) << kRccSysDivShift) | kRccUseSysDiv | (kXtal16MHz << 6)));
}  // namespace sysctl

// ---- GPIO ---------------------------------------------------------------------------
namespace gpio {
inline constexpr std::uint32_t AFSEL = 0x420;  // offset: alternate function select
inline constexpr std::uint32_t DEN = 0x51C;    // offset: digital enable
inline constexpr std::uint32_t PCTL = 0x52C;   // offset: port control, 4 bits a pin
}  // namespace gpio

// ---- UART -------------------------------------------------------------------------
namespace uart {
inline constexpr std::uint32_t kStride = kBlockSize;  // UARTn is at kUart0Base + n * kStride
static_assert(kUart1Base == kUart0Base + kStride && kUart2Base == kUart0Base + 2 * kStride);

inline constexpr std::uint32_t DR = 0x000;    // offset: data
inline constexpr std::uint32_t RSR = 0x004;   // offset: receive status (read), error clear (write)
inline constexpr std::uint32_t FR = 0x018;    // offset: flags
inline constexpr std::uint32_t IBRD = 0x024;  // offset: integer baud divisor
inline constexpr std::uint32_t FBRD = 0x028;  // offset: fractional baud divisor (64ths)
inline constexpr std::uint32_t LCRH = 0x02C;  // offset: line control
inline constexpr std::uint32_t CTL = 0x030;   // offset: control
inline constexpr std::uint32_t IFLS = 0x034;  // offset: interrupt FIFO level select
inline constexpr std::uint32_t IM = 0x038;    // offset: interrupt mask
inline constexpr std::uint32_t RIS = 0x03C;   // offset: raw interrupt status
inline constexpr std::uint32_t MIS = 0x040;   // offset: masked interrupt status
inline constexpr std::uint32_t ICR = 0x044;   // offset: interrupt clear (write 1)
inline constexpr std::uint32_t CC = 0xFC8;    // offset: clock configuration

// The NVIC line of UART0, UART1 and UART2.
inline constexpr unsigned kIrq[] = {5, 6, 33};

// DR as read: the data, then the frame's errors.
inline constexpr std::uint32_t kDrData = 0xFF;
inline constexpr std::uint32_t kDrFe = 1u << 8, kDrPe = 1u << 9, kDrBe = 1u << 10, kDrOe = 1u << 11;
inline constexpr unsigned kDrErrorShift = 8;  // RSR holds DR's error bits 8 to 11 as bits 0 to 3
inline constexpr std::uint32_t kRsrOe = kDrOe >> kDrErrorShift;

inline constexpr std::uint32_t kFrBusy = 1u << 3;
inline constexpr std::uint32_t kFrRxEmpty = 1u << 4;
inline constexpr std::uint32_t kFrTxFull = 1u << 5;
inline constexpr std::uint32_t kFrRxFull = 1u << 6;
inline constexpr std::uint32_t kFrTxEmpty = 1u << 7;
inline constexpr std::uint32_t kLcrhBrk = 1u << 0;
inline constexpr std::uint32_t kLcrhSps = 1u << 7;
inline constexpr std::uint32_t kCtlEot = 1u << 4;
inline constexpr std::uint32_t kCtlLbe = 1u << 7;

// IFLS: TXIFLSEL 2:0, RXIFLSEL 5:3, each a fraction of the 16-entry FIFO.
inline constexpr unsigned kIflsRxShift = 3;
inline constexpr std::uint32_t kIflsSelectMask = 7, kIflsWritable = 0x3F, kIflsReset = 0x12;
// The FIFO fill each level select stands for: 1/8, 1/4, 1/2, 3/4, 7/8 of 16.
inline constexpr unsigned kIflsEntries[] = {2, 4, 8, 12, 14};

// The interrupt bits of IM, RIS, MIS and ICR.
inline constexpr std::uint32_t kIntRx = 1u << 4, kIntTx = 1u << 5, kIntRt = 1u << 6, kIntFe = 1u << 7,
                               kIntPe = 1u << 8, kIntBe = 1u << 9, kIntOe = 1u << 10;
inline constexpr std::uint32_t kIntAll = 0x7F0;
// The receive time-out: the FIFO holds data and nothing came for 32 bit times.
inline constexpr unsigned kRxTimeoutBits = 32;
inline constexpr std::uint32_t kLcrhPen = 1u << 1;
inline constexpr std::uint32_t kLcrhEps = 1u << 2;
inline constexpr std::uint32_t kLcrhStp2 = 1u << 3;
inline constexpr std::uint32_t kLcrhFen = 1u << 4;
inline constexpr std::uint32_t kLcrhWlenShift = 5;
inline constexpr std::uint32_t kCtlUartEn = 1u << 0;
inline constexpr std::uint32_t kCtlHse = 1u << 5;
inline constexpr std::uint32_t kCtlTxe = 1u << 8;
inline constexpr std::uint32_t kCtlRxe = 1u << 9;
inline constexpr std::uint32_t kCtlReset = kCtlTxe | kCtlRxe;

static_assert(kConfig8N1 == (3u << kLcrhWlenShift));  // the LCRH word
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
