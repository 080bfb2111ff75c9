// The core's exceptions as the board takes them: numbers and names,
// priorities, escalation to HardFault, lock-up, and the frame stacked on
// entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/device/registers.h"

namespace sim::exc {

inline constexpr unsigned kThread = 0;  // no exception active
inline constexpr unsigned kReset = 1, kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6;
inline constexpr unsigned kSvcall = 11, kDebugMonitor = 12, kPendSv = 14, kSysTick = 15, kIrq0 = 16;
inline constexpr unsigned kIrqCount = dev::kInterruptCount;

// "Thread mode" for 0, "IRQ 5" for 21.
std::string Name(unsigned number);

// Reset, NMI and HardFault have fixed priorities above all others; the
// board leaves every configurable priority at 0, the highest.
int Priority(unsigned number);
// SysTick and the device interrupts: masked by PRIMASK.
inline bool IsInterrupt(unsigned number) { return number >= kSysTick; }

// Where an exception raised while `active` runs is taken: a configurable
// fault that is disabled in SHCSR, or that cannot preempt the running
// handler, and an SVCall that cannot, escalate to HardFault.
unsigned Escalate(unsigned number, unsigned active, std::uint32_t shcsr);
// A HardFault while HardFault or NMI is active locks the core up.
inline bool LocksUp(unsigned target, unsigned active) {
  return target == kHardFault && (active == kHardFault || active == kNmi);
}

inline constexpr std::uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
inline constexpr std::uint32_t kLockupPc = 0xFFFFFFFE;
inline constexpr std::uint32_t kXpsrThumb = 1u << 24;
inline constexpr std::uint32_t kXpsrStackAligned = 1u << 9;

// The eight words stacked on entry, and where they go.
struct Frame {
  std::uint32_t address = 0;  // the new stack pointer
  std::uint32_t words[8] = {};  // r0-r3, r12, lr, return address, xPSR
};
struct CallerState {
  std::uint32_t r0, r1, r2, r3, r12, lr, sp, xpsr;
};
// The frame below sp (aligned to 8 bytes, noted in the stacked xPSR); the
// stacked xPSR carries `active` as the interrupted exception number.
Frame StackFrame(const CallerState& caller, std::uint32_t return_address, unsigned active);

}  // namespace sim::exc
