/*
 * Turns the UARTs' line levels into pending interrupts on the core, and tells whether a later
 * event could interrupt a loop.
 */
#include "sim/device_interrupts.h"

#include "platform/device/registers.h"

namespace sim {

void DeviceInterrupts::Raise() {
  for (unsigned i = 0; i < kUartCount; ++i) {
    // The NVIC is asked by exception number, while PendInterrupt takes the bare interrupt number.
    const unsigned n = core::exc::kIrq0 + dev::uart::kIrq[i];
    if (devices_.InterruptAsserted(i) && !core_.nvic().pending(n) && !core_.nvic().active(n))
      core_.PendInterrupt(dev::uart::kIrq[i]);
  }
}

bool DeviceInterrupts::CanInterruptLoop() {
  if (devices_.NextEvent() == kNever) return false;
  for (unsigned i = 0; i < kUartCount; ++i)
    if (devices_.InterruptUnmasked(i) && core_.WouldTake(core::exc::kIrq0 + dev::uart::kIrq[i])) return true;
  return false;
}

}  // namespace sim
