/*
 * Moves simulated time on while no instruction runs: a clocked core gets cycles added through the
 * counter, an unclocked one has its clock shifted to the target time. Each wait ends with a device
 * sync at the current count.
 */
#include "sim/timekeeper.h"

#include "sim/model_stop.h"

namespace sim {

void Timekeeper::WaitUntil(Time t) {
  const Time now = clock_.Now();
  if (t <= now) return;
  if (clock_.hz() == 0) clock_.WaitUntil(t);
  else counter_.AddCycles(clock_.CyclesUntil(t));
  // CyclesUntil rounds up, so the wait can pass `t`: at 16 MHz from time 0, 100,000 ps takes 2
  // cycles, and 125,000 ps is added.
  waited_ += clock_.Now() - now;
  SyncDevices();
}

void Timekeeper::WaitCycles(std::uint64_t cycles) {
  const Time before = clock_.Now();
  counter_.AddCycles(cycles);
  waited_ += clock_.Now() - before;
  SyncDevices();
}

bool Timekeeper::WaitForEvent() {
  SyncDevices();
  const Time next = devices_.NextEvent();
  if (next == kNever) return false;
  WaitUntil(next);
  SyncDevices();
  return true;
}

void Timekeeper::ServiceDue() {
  if (clock_.hz() == 0) {
    if (!WaitForEvent() || clock_.hz() == 0)
      throw ModelStop("the core has no clock: the system clock's source (" + devices_.sysctl().SysClock().Describe() +
                      ") gives none");
  }
  while (devices_.NextEvent() <= clock_.Now()) SyncDevices();
}

void Timekeeper::SyncDevices() {
  counter_.DirtyLimits();
  devices_.Sync(counter_.count());
}

void Timekeeper::Drain() { devices_.Drain(counter_.count()); }

}  // namespace sim
