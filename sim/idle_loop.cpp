#include "sim/idle_loop.h"

#include <algorithm>

namespace sim {

bool IdleLoop::RunOn(std::uint32_t pc, std::uint64_t most, const std::function<std::string()>& where) {
  if (p_.requests.Pending()) {
    if (!waiting_) Note("parked at " + where() + "; running on for the events still to come");
  } else if (p_.core.CanInterruptLoop()) {
    if (noted_ != pc) Note("idle at " + where() + ", a branch to itself that SysTick interrupts: time runs on to the next event");
    noted_ = pc;
  } else {
    return false;
  }
  waiting_ = true;
  if (p_.clock.hz() != 0) Repeat(pc, std::min(RoundsToNextEvent(pc), most));
  return true;
}

// The next injection or reset by count, the instruction limit, the next
// device event or injection in time, SysTick's next interrupt. The round
// in which the event falls runs as any instruction does.
std::uint64_t IdleLoop::RoundsToNextEvent(std::uint32_t pc) const {
  const std::uint64_t count = p_.counter.count();
  std::uint64_t rounds = p_.requests.CountLimit(p_.options.max_instructions);
  rounds = rounds > count ? rounds - count - 1 : 0;
  const std::uint64_t per_round = p_.counter.LoopCycles(pc);
  const auto rounds_for = [per_round](std::uint64_t cycles) { return cycles / per_round; };
  if (const Time next = p_.requests.NextTime(p_.devices.NextEvent()); next != kNever)
    rounds = std::min(rounds, next > p_.clock.Now() ? rounds_for(p_.clock.CyclesUntil(next)) : 0);
  if (const auto tick = p_.core.CyclesToSysTick()) rounds = std::min(rounds, rounds_for(*tick));
  return rounds;
}

void IdleLoop::Repeat(std::uint32_t pc, std::uint64_t rounds) {
  p_.counter.Repeat(pc, rounds);
  p_.time.SyncDevices();
}

void IdleLoop::Note(const std::string& what) { p_.requests.Happened(p_.counter.count(), p_.clock.Now(), what); }

}  // namespace sim
