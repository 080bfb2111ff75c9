/*
 * Streams a run to a JSON file in the Trace Event Format, spread over named tracks. The
 * constructor opens the array and names the tracks; Put adds the events after that, up to a limit.
 * Enter and Leave keep a stack of function frames, while Event keeps one of exceptions and
 * remembers a sleep under way. Such a span is written only when its end is known, so file order is
 * not start order. Finish must come last, since it closes the open spans and the JSON.
 */
#include "sim/cli/timeline_writer.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "sim/exception_names.h"

namespace sim {
namespace {

struct TrackName {
  TimelineWriter::Track track;
  const char* name;
};
constexpr TrackName kTracks[] = {
    {TimelineWriter::kFunctions, "functions"}, {TimelineWriter::kExceptions, "exceptions"},
    {TimelineWriter::kClock, "system clock"},  {TimelineWriter::kWire, "UART0 wire (PA1)"},
    {TimelineWriter::kSleep, "sleep"},         {TimelineWriter::kRequests, "resets, injections, parks"},
};
// The constructor writes the same 1 as a literal in its metadata events; a change here must be
// made there too, or the track names belong to another process.
constexpr int kPid = 1;

// A character as a frame's name: 'F', '\r', 0x00.
std::string CharacterName(std::uint32_t c) {
  char text[16];
  if (c == '\r') return "'\\r'";
  if (c == '\n') return "'\\n'";
  if (c >= 0x20 && c < 0x7F) std::snprintf(text, sizeof text, "'%c'", static_cast<char>(c));
  else std::snprintf(text, sizeof text, "0x%02x", c);
  return text;
}

std::string Hz(std::uint32_t hz) { return "{\"Hz\":" + std::to_string(hz) + "}"; }

std::string ClockName(std::uint32_t hz, const std::string& source) {
  // 48000000 Hz reads as 48.000 MHz; a source name too long for the buffer is cut.
  char text[96];
  std::snprintf(text, sizeof text, "%.3f MHz from the %s", hz / 1e6, source.c_str());
  return text;
}

}  // namespace

TimelineWriter::TimelineWriter(const std::string& path, const Profiler& profiler, std::function<Time()> now,
                               Settings settings, std::function<void(const std::string&)> notice)
    : file_(path, "the timeline"),
      profiler_(profiler),
      now_(std::move(now)),
      settings_(std::move(settings)),
      notice_(std::move(notice)) {
  file_.Put("{\"displayTimeUnit\":\"ns\",\"otherData\":{\"clock\":\"simulated time, microseconds\"},"
            "\"traceEvents\":[\n");
  // First in the array, so it goes without the comma that begins each later event.
  file_.Put(R"({"ph":"M","pid":1,"name":"process_name","args":{"name":"board"}})");
  for (const TrackName& t : kTracks) {
    const std::string tid = std::to_string(t.track);
    file_.Put(",\n{\"ph\":\"M\",\"pid\":1,\"tid\":" + tid + ",\"name\":\"thread_name\",\"args\":{\"name\":" +
              JsonFile::Quote(t.name) + "}}");
    file_.Put(",\n{\"ph\":\"M\",\"pid\":1,\"tid\":" + tid +
              ",\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":" + tid + "}}");
  }
  if (settings_.initial_clock_hz != 0) {
    Put("i", kClock, ClockName(settings_.initial_clock_hz, settings_.initial_clock), 0, {},
        Hz(settings_.initial_clock_hz));
    Put("C", kClock, "system clock", 0, {}, Hz(settings_.initial_clock_hz));
  }
}

bool TimelineWriter::Put(const std::string& phase, Track track, const std::string& name, Time at,
                         std::optional<Time> end, const std::string& args) {
  if (full_) return false;
  // With max_events 2 the third event sets full_, and from then on the check above drops the rest,
  // so the notice comes once. The track names bypass Put and do not count.
  if (events_ >= settings_.max_events) {
    full_ = true;
    if (notice_)
      notice_("the timeline's limit of " + std::to_string(settings_.max_events) + " events is reached at " +
              FormatTime(at) + ": the rest of the run is left out");
    return false;
  }
  ++events_;
  std::string e = ",\n{\"ph\":\"" + phase + "\",\"pid\":" + std::to_string(kPid) +
                  ",\"tid\":" + std::to_string(track) + ",\"name\":" + JsonFile::Quote(name) +
                  ",\"ts\":" + JsonFile::Microseconds(at);
  if (end) e += ",\"dur\":" + JsonFile::Microseconds(*end - at);
  if (phase == "i") e += ",\"s\":\"t\"";
  if (!args.empty()) e += ",\"args\":" + args;
  file_.Put(e + "}");
  return true;
}

void TimelineWriter::Span(Track track, const Open& open, Time end, const std::string& args) {
  // One complete event holds both start and length, so the limit cannot leave a beginning without
  // its end.
  Put("X", track, open.name, open.start, end, args);
}

void TimelineWriter::Enter(std::size_t function, std::uint32_t pc) {
  // A ROM function the board ran, its waits included, just before the
  // profiler saw its stub: the frame starts where the call did.
  const Time now = now_();
  // A ROM call from 100 to 250 moves a frame entered at 250 back to 100; a frame entered at 260
  // does not match and starts at 260.
  const Time start = rom_call_ && rom_call_->second == now ? std::min(rom_call_->first, now) : now;
  frames_.push_back(Open{profiler_.FrameName(function, pc), start});
}

void TimelineWriter::Leave() { LeaveAt(now_()); }

void TimelineWriter::LeaveAt(Time end) {
  if (frames_.empty()) return;
  const Open open = std::move(frames_.back());
  frames_.pop_back();
  // With min_span 1000 a frame of 999 is left out and one of 1000 is written; a frame left out
  // uses up none of the event limit.
  if (end - open.start >= settings_.min_span) Span(kFunctions, open, end);
}

void TimelineWriter::Event(const RunEvent& e) {
  using K = RunEvent::Kind;
  switch (e.kind) {
    case K::ExceptionEntry: exceptions_.push_back(Open{exc::Name(e.value), e.at}); break;
    case K::ExceptionReturn:
      // Exceptions nest, so a return closes the latest entry; a return with none open writes
      // nothing.
      if (!exceptions_.empty()) {
        Span(kExceptions, exceptions_.back(), e.at);
        exceptions_.pop_back();
      }
      break;
    case K::Asleep: asleep_ = e.at; break;
    case K::Awake:
      if (asleep_) Span(kSleep, Open{"asleep", *asleep_}, e.at);
      asleep_.reset();
      break;
    case K::Reset:
      // A reset ends every exception and the sleep under way.
      while (!exceptions_.empty()) {
        Span(kExceptions, exceptions_.back(), e.at, "{\"ended\":\"by a reset\"}");
        exceptions_.pop_back();
      }
      if (asleep_) Span(kSleep, Open{"asleep", *asleep_}, e.at, "{\"ended\":\"by a reset\"}");
      asleep_.reset();
      Put("i", kRequests, "reset", e.at);
      break;
    case K::ClockChange:
      // The instant names the new clock and its source; the counter event below gives the
      // frequency as a graph.
      Put("i", kClock, ClockName(e.value, e.what), e.at, {}, Hz(e.value));
      Put("C", kClock, "system clock", e.at, {}, Hz(e.value));
      break;
    case K::PllLocked: Span(kClock, Open{"PLL locking", e.at}, e.end); break;
    case K::Frame: {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02x", e.value);
      Put("X", kWire, CharacterName(e.value), e.at, e.end,
          "{\"byte\":\"" + std::string(byte) + "\",\"value\":" + std::to_string(e.value) + "}");
      break;
    }
    case K::Note: Put("i", kRequests, e.what, e.at); break;
    // Only kept for Enter, so this event must arrive before the Enter it belongs to.
    case K::RomCall: rom_call_ = {e.at, e.end}; break;
  }
}

void TimelineWriter::Finish(Time end) {
  while (!frames_.empty()) LeaveAt(std::max(end, frames_.back().start));  // the frames still open (the park loop and what called it) end with the run
  while (!exceptions_.empty()) {
    Span(kExceptions, exceptions_.back(), end, "{\"ended\":\"with the run\"}");
    exceptions_.pop_back();
  }
  if (asleep_) Span(kSleep, Open{"asleep", *asleep_}, end, "{\"ended\":\"with the run\"}");
  asleep_.reset();
  // Put straight into the file, so the array is closed even when the event limit has been reached.
  file_.Put("\n]}\n");
  file_.Close();
}

}  // namespace sim
