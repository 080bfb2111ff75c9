// Simulated time: an integer count of picoseconds since power-on.
//
// Picoseconds hold every clock of the board exactly (16 MHz is 62,500 ps a
// cycle, 50 MHz 20,000 ps) and a 64-bit count lasts 213 days. Nothing here
// uses floating point: a rate that does not divide 10^12 evenly is turned
// into time from a running count (cycles, bits) in one rounding, so errors
// never add up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

using Time = std::uint64_t;  // picoseconds since power-on

inline constexpr Time kPicosecond = 1;
inline constexpr Time kNanosecond = 1'000;
inline constexpr Time kMicrosecond = 1'000'000;
inline constexpr Time kMillisecond = 1'000'000'000;
inline constexpr Time kSecond = 1'000'000'000'000;
inline constexpr Time kNever = UINT64_MAX;

// The time `count` periods of a `hz` clock last, rounded down; `hz` > 0.
constexpr Time Periods(std::uint64_t count, std::uint64_t hz) {
  return static_cast<Time>(static_cast<unsigned __int128>(count) * kSecond / hz);
}
// The number of whole periods of a `hz` clock in `t`.
constexpr std::uint64_t PeriodsIn(Time t, std::uint64_t hz) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * hz / kSecond);
}
static_assert(Periods(1, 16'000'000) == 62'500);
static_assert(Periods(1, 50'000'000) == 20'000);

// "12", "2.5ms", "1200us", "3ns", "0.001s": a time with a unit (s, ms, us,
// ns, ps), decimals allowed down to the picosecond. nullopt when malformed,
// when it has no unit, or when it does not fit.
std::optional<Time> ParseTime(std::string_view text);

// "4.953125 ms": the largest unit that leaves at least 1 before the point,
// trailing zeros dropped; "0 s" for 0.
std::string FormatTime(Time t);

// The core's clock: time advances by cycles at the frequency the clock
// registers select at the moment. A change of frequency starts a new
// segment, so each segment's time is one rounding of its own cycle count.
class CoreClock {
 public:
  explicit CoreClock(std::uint32_t hz = 0) : hz_(hz) {}

  Time Now() const { return start_ + (hz_ == 0 ? 0 : Periods(segment_cycles(), hz_)); }
  std::uint32_t hz() const { return hz_; }
  std::uint64_t total_cycles() const { return total_cycles_; }

  void AddCycles(std::uint64_t n) { total_cycles_ += n; }
  // Frequency from now on; 0 stops the core's clock.
  void SetFrequency(std::uint32_t hz) {
    start_ = Now();
    segment_begin_ = total_cycles_;
    hz_ = hz;
  }
  // Time passes without cycles (the core stalled or unclocked) up to `t`.
  void WaitUntil(Time t) {
    if (t <= Now()) return;
    start_ = t;
    segment_begin_ = total_cycles_;
  }
  // The first whole cycle boundary at or after `t`, in cycles from now; 0
  // when `t` has come. Needs a running clock.
  std::uint64_t CyclesUntil(Time t) const;

 private:
  // The cycles since the segment began: one count for the hot path to add to.
  std::uint64_t segment_cycles() const { return total_cycles_ - segment_begin_; }

  Time start_ = 0;                   // time at the start of the segment
  std::uint64_t segment_begin_ = 0;  // total_cycles_ then
  std::uint32_t hz_;
  std::uint64_t total_cycles_ = 0;
};

// The time at which each source of events next wants attention: one slot a
// source, so rescheduling replaces. The run loop asks for the earliest and
// stops the core there.
enum class EventSource : unsigned { SysCtl, Uart0, Uart1, Uart2, SysTick, Terminal0, Count };

class Scheduler {
 public:
  Scheduler() { at_.fill(kNever); }
  void Schedule(EventSource s, Time at) { at_[Index(s)] = at; }
  void Cancel(EventSource s) { at_[Index(s)] = kNever; }
  Time At(EventSource s) const { return at_[Index(s)]; }

  struct Next {
    Time at = kNever;
    EventSource source = EventSource::Count;
  };
  // The earliest scheduled event; `at` is kNever when there is none. Ties go
  // to the source listed first in EventSource.
  Next Earliest() const;

 private:
  static constexpr unsigned Index(EventSource s) { return static_cast<unsigned>(s); }
  std::array<Time, static_cast<unsigned>(EventSource::Count)> at_;
};

}  // namespace sim
