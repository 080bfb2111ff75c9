// The devices' interrupt lines on the core's NVIC. A UART asserts its line
// while MIS is not zero; the line makes its interrupt pending while it is
// neither pending nor active, so one still asserted when its handler
// returns is taken again (a level-sensitive interrupt, as on the device).
#pragma once

#include "sim/core/core.h"
#include "sim/peripherals.h"

namespace sim {

class DeviceInterrupts {
 public:
  DeviceInterrupts(const Peripherals& devices, core::Core& core) : devices_(devices), core_(core) {}
  // Pends the interrupts whose lines are asserted now.
  void Raise();
  // A device event is still to come and a UART's interrupt, unmasked in
  // the UART, would be taken where the core runs: a branch to itself can end.
  bool CanInterruptLoop();

 private:
  const Peripherals& devices_;
  core::Core& core_;
};

}  // namespace sim
