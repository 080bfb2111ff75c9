// Time on the board outside the instructions: the core waiting (in a ROM
// call that polls, or asleep with its clock running SysTick) and the
// devices brought up to now, so that their events fall at their times.
#pragma once

#include <cstdint>

#include "sim/block_counter.h"
#include "sim/peripherals.h"
#include "sim/time.h"

namespace sim {

class Timekeeper {
 public:
  Timekeeper(CoreClock& clock, BlockCounter& counter, Peripherals& devices)
      : clock_(clock), counter_(counter), devices_(devices) {}

  // The core waits until `t`: its clock runs on, so SysTick counts; without
  // a clock time alone passes.
  void WaitUntil(Time t);
  // The core waits `cycles` of its clock (asleep, until SysTick's interrupt).
  void WaitCycles(std::uint64_t cycles);
  // Lets time pass to the devices' next event; false when none will come.
  bool WaitForEvent();
  // Before an instruction: every event whose time has come is handled. A
  // core without a clock waits for its source; throws ModelStop when none comes.
  void ServiceDue();
  // The devices' outputs brought to now, their next events rescheduled.
  void SyncDevices();
  // After the run: the UARTs finish what they hold.
  void Drain();
  // Time the core waited without running instructions.
  Time waited() const { return waited_; }

 private:
  CoreClock& clock_;
  BlockCounter& counter_;
  Peripherals& devices_;
  Time waited_ = 0;
};

}  // namespace sim
