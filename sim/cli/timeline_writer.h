// The run as a timeline in the Trace Event format (the JSON that Perfetto
// and chrome://tracing open), on simulated time in microseconds, one track
// each: the functions (the profiler's call stack, sim/profile.h), the
// exceptions from entry to return, the system clock (its changes, the
// PLL's lock), UART0's wire (each frame with its character), sleep, and
// the run's requests (resets, injections, parks).
//
// Events go to the file as they happen; a function's span when it ends, so
// that spans shorter than `min_span` can be left out. Bounded: after
// `max_events` the rest of the run is left out, said once through `notice`.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/board_records.h"
#include "sim/cli/json_file.h"
#include "sim/profile.h"

namespace sim {

class TimelineWriter : public Profiler::Listener {
 public:
  static constexpr std::uint64_t kDefaultMaxEvents = 200'000;

  struct Settings {
    Time min_span = 0;
    std::uint64_t max_events = kDefaultMaxEvents;
    std::uint32_t initial_clock_hz = 0;
    std::string initial_clock;  // its source
  };
  // Opens `path`; throws OutputError. `now` is the board's time.
  TimelineWriter(const std::string& path, const Profiler& profiler, std::function<Time()> now, Settings settings,
                 std::function<void(const std::string&)> notice);

  void Enter(std::size_t function, std::uint32_t pc) override;
  void Leave() override;
  void Ran(std::uint64_t) override {}
  void Event(const RunEvent& e);

  // Closes what is still open at `end` (the run's stop) and the file; throws OutputError.
  void Finish(Time end);

  // The tracks, by their thread id in the file.
  enum Track : int { kFunctions = 1, kExceptions, kClock, kWire, kSleep, kRequests };

 private:
  struct Open {
    std::string name;
    Time start;
  };
  // One event; false once the limit has been reached.
  bool Put(const std::string& phase, Track track, const std::string& name, Time at, std::optional<Time> end = {},
           const std::string& args = {});
  void LeaveAt(Time end);
  void Span(Track track, const Open& open, Time end, const std::string& args = {});

  JsonFile file_;
  const Profiler& profiler_;
  std::function<Time()> now_;
  Settings settings_;
  std::function<void(const std::string&)> notice_;
  std::vector<Open> frames_, exceptions_;
  std::optional<Time> asleep_;
  std::optional<std::pair<Time, Time>> rom_call_;  // the last ROM function the board ran: start and end
  std::uint64_t events_ = 0;
  bool full_ = false;
};

}  // namespace sim
