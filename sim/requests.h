// The events a run was asked for from outside: the injections (at an
// instruction count or a time) and the reset after a count, which of them
// have happened, and the record of what did happen, in order, for the
// result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/board_records.h"
#include "sim/time.h"

namespace sim {

class Requests {
 public:
  // `event`, when given, is told of each event as it happens (Options::event).
  Requests(std::vector<Injection> inject, std::optional<std::uint64_t> reset_after,
           std::function<void(const RunEvent&)> event = {})
      : inject_(std::move(inject)), injected_(inject_.size(), false), reset_after_(reset_after), event_(std::move(event)) {}

  const Injection& injection(std::size_t index) const { return inject_[index]; }
  // The first injection not made yet whose instruction count or time has come.
  std::optional<std::size_t> DueInjection(std::uint64_t count, Time now) const;
  // For a sleeping core, whose count stands still: an injection at a count,
  // or else the earliest at a time.
  std::optional<std::size_t> NextInjectionAsleep() const;
  void MarkInjected(std::size_t index) { injected_[index] = true; }

  // The reset after a count: due, or done already (or never asked for).
  bool ResetDue(std::uint64_t count) const { return reset_after_ && !reset_done_ && count >= *reset_after_; }
  bool ResetSettled() const { return !reset_after_ || reset_done_; }
  void MarkResetDone() { reset_done_ = true; }

  // Injections and the reset still to come.
  bool Pending() const;
  // Where a run without hooks must stop for them: below `count_limit`, and
  // the earliest of `next` and the injections at a time.
  std::uint64_t CountLimit(std::uint64_t count_limit) const;
  Time NextTime(Time next) const;

  void Happened(std::uint64_t count, Time now, std::string what) {
    if (event_) event_(RunEvent{RunEvent::Kind::Note, now, 0, 0, what});
    events_.push_back(Event{count, now, std::move(what)});
  }
  // Adds to what the last event says.
  void AddToLast(const std::string& text) { events_.back().what += text; }
  // What happened, then what never came.
  std::vector<Event> Report() const;

 private:
  std::vector<Injection> inject_;
  std::vector<bool> injected_;
  std::optional<std::uint64_t> reset_after_;
  bool reset_done_ = false;
  std::vector<Event> events_;
  std::function<void(const RunEvent&)> event_;
};

// "NMI", "SysTick", "IRQ 5", and for a bus fault `bus_fault` ("BusFault" or
// "imprecise bus error").
std::string InjectionName(const Injection& injection, const char* bus_fault);

}  // namespace sim
