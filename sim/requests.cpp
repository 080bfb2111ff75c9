/*
 * Works out which requested injection is due, where a run must stop for the next one, and what to
 * report at the end. The answers come from the injection list, the flags kept at the same indices,
 * and the reset count. Nothing here changes these, so an injection is handed out again until
 * MarkInjected is called for its index.
 */
#include "sim/requests.h"

#include <algorithm>

namespace sim {

std::string InjectionName(const Injection& inj, const char* bus_fault) {
  using K = Injection::Kind;
  switch (inj.kind) {
    case K::Nmi: return "NMI";
    case K::SysTick: return "SysTick";
    case K::BusFault: return bus_fault;
    case K::Irq: break;
  }
  return "IRQ " + std::to_string(inj.irq);
}

// When several are due the lowest index wins, whatever their counts or times; the others come out
// once it is marked.
std::optional<std::size_t> Requests::DueInjection(std::uint64_t count, Time now) const {
  for (std::size_t i = 0; i < inject_.size(); ++i) {
    const Injection& inj = inject_[i];
    if (!injected_[i] && (inj.at_time ? now >= inj.at : count >= inj.at)) return i;
  }
  return std::nullopt;
}

std::optional<std::size_t> Requests::NextInjectionAsleep() const {
  std::optional<std::size_t> next;
  for (std::size_t i = 0; i < inject_.size(); ++i) {
    const Injection& inj = inject_[i];
    if (injected_[i]) continue;
    if (!inj.at_time) return i;
    // Strictly earlier, so of two injections at the same time the first in the list stays chosen.
    if (!next || inj.at < inject_[*next].at) next = i;
  }
  return next;
}

bool Requests::Pending() const {
  return std::find(injected_.begin(), injected_.end(), false) != injected_.end() || !ResetSettled();
}

std::uint64_t Requests::CountLimit(std::uint64_t limit) const {
  // An unsettled reset has a count, so the dereference holds. Limit 1000, reset after 600 and an
  // injection at 400 give 400.
  if (!ResetSettled()) limit = std::min(limit, *reset_after_);
  for (std::size_t i = 0; i < inject_.size(); ++i)
    if (!injected_[i] && !inject_[i].at_time) limit = std::min(limit, inject_[i].at);
  return limit;
}

Time Requests::NextTime(Time next) const {
  for (std::size_t i = 0; i < inject_.size(); ++i)
    if (!injected_[i] && inject_[i].at_time) next = std::min<Time>(next, inject_[i].at);
  return next;
}

std::vector<Event> Requests::Report() const {
  std::vector<Event> events = events_;
  for (std::size_t i = 0; i < inject_.size(); ++i) {
    if (injected_[i]) continue;
    const Injection& inj = inject_[i];
    const std::string when = inj.at_time ? "at " + FormatTime(inj.at) : "after " + std::to_string(inj.at) + " instructions";
    events.push_back(Event{std::nullopt, 0, InjectionName(inj, "BusFault") + " injection " + when});
  }
  if (!ResetSettled())
    events.push_back(Event{std::nullopt, 0, "reset after " + std::to_string(*reset_after_) + " instructions"});
  return events;
}

}  // namespace sim
