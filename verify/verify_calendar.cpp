// verify-calendar: the calendar against the reference calendar, on all cores.
//
//   verify-calendar                      every gmtime input, 0 to 0xFFFFFFFF
//   verify-calendar --stride 255         every 255th input (the quick sample)
//   verify-calendar --localtime --zone 25200
//   verify-calendar --mktime-roundtrip   every day 1800..2099 at several times
//
// Every run also checks the named boundaries: the range ends of gmtime and
// localtime under a set of zones, the preset-record values, and the first
// second of every month with its neighbours. Progress and mismatches go to
// stderr, the final count to stdout; the exit status is 1 when anything
// mismatched.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "verify/calendar_copy.h"
#include "tools/command_line.h"
#include "verify/calendar_edges.h"
#include "verify/calendar_oracle.h"
#include "verify/progress.h"

namespace {

using oracle::Record;
using oracle::Zone;

constexpr std::uint64_t kValues = 1ull << 32;
constexpr std::uint64_t kChunk = 1u << 16;

// Prints the first few mismatches and counts them all.
class Reporter {
 public:
  Reporter(unsigned limit, const verify::Progress& progress) : limit_(limit), progress_(progress) {}
  void Mismatch(const std::string& what, const std::string& expected, const std::string& got) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (++count_ <= limit_) {
      progress_.Line(("mismatch: " + what + ": expected " + expected + ", got " + got).c_str());
    }
  }
  std::uint64_t Count() const { return count_; }

 private:
  std::mutex mutex_;
  std::atomic<std::uint64_t> count_{0};
  unsigned limit_;
  const verify::Progress& progress_;
};

std::string Show(const std::optional<Record>& r) { return r ? oracle::Format(*r) : "null"; }

std::string Call(const char* routine, const std::uint32_t* timer, Zone zone) {
  char s[96];
  if (timer == nullptr) {
    std::snprintf(s, sizeof s, "%s(null) zone %" PRId32, routine, zone.timezone);
  } else {
    std::snprintf(s, sizeof s, "%s(0x%08" PRIx32 ") zone %" PRId32, routine, *timer, zone.timezone);
  }
  return s;
}

// One calendar copy and what its static record must hold by now.
struct Checker {
  const CalendarOps* ops;
  Record model{};  // all zero at start, like the calendar's record
  Zone zone{};

  void SetZone(Zone z) {
    zone = z;
    ops->set_zone(z);
  }

  bool Gmtime(const std::uint32_t* timer, Reporter& rep) {
    const std::optional<std::uint32_t> v = timer ? std::optional(*timer) : std::nullopt;
    const std::optional<Record> expected = oracle::Gmtime(v, zone, model);
    Record out{};
    const bool got = ops->gmtime(timer, &out);
    const std::optional<Record> actual = got ? std::optional(out) : std::nullopt;
    if (expected) model = *expected;
    if (actual == expected) return true;
    if (actual) model = *actual;  // follow the copy, so one fault is reported once
    rep.Mismatch(Call("gmtime", timer, zone), Show(expected), Show(actual));
    return false;
  }

  bool Localtime(const std::uint32_t* timer, Reporter& rep) {
    const std::optional<std::uint32_t> v = timer ? std::optional(*timer) : std::nullopt;
    const Record expected = oracle::Localtime(v, zone, model);
    Record actual{};
    ops->localtime(timer, &actual);
    model = actual;
    if (actual == expected) return true;
    rep.Mismatch(Call("localtime", timer, zone), oracle::Format(expected), oracle::Format(actual));
    return false;
  }

  // mktime of in must give value and the record want.
  bool Mktime(const Record& in, std::uint32_t value, const Record& want, Reporter& rep) {
    Record r = in;
    const std::uint32_t got = ops->mktime(&r);
    const oracle::Normalised ref = oracle::Mktime(in, zone);
    if (got == value && r == want && ref.value == value && ref.record == want) return true;
    char what[160];
    std::snprintf(what, sizeof what, "mktime(%s) zone %" PRId32 " (reference 0x%08" PRIx32 " %s)",
                  oracle::Format(in).c_str(), zone.timezone, ref.value, oracle::Format(ref.record).c_str());
    char e[96], g[96];
    std::snprintf(e, sizeof e, "0x%08" PRIx32 " %s", value, oracle::Format(want).c_str());
    std::snprintf(g, sizeof g, "0x%08" PRIx32 " %s", got, oracle::Format(r).c_str());
    rep.Mismatch(what, e, g);
    return false;
  }
};

// Runs work(checker, begin, end) over [0, items) in chunks on the threads and
// shows the progress.
template <class Work>
void Parallel(std::vector<Checker>& checkers, std::uint64_t items, std::uint64_t chunk, const Reporter& rep,
              verify::Progress& progress, Work work) {
  std::atomic<std::uint64_t> next{0}, done{0};
  std::vector<std::thread> threads;
  for (Checker& c : checkers) {
    threads.emplace_back([&, c = &c] {
      for (;;) {
        const std::uint64_t begin = next.fetch_add(chunk);
        if (begin >= items) return;
        const std::uint64_t end = std::min(items, begin + chunk);
        work(*c, begin, end);
        done += end - begin;
      }
    });
  }
  while (done.load() < items) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::uint64_t d = done.load();
    progress.Show("verify-calendar: %" PRIu64 " / %" PRIu64 " (%.1f%%), %" PRIu64 " mismatches, %.0f s", d, items,
                  100.0 * static_cast<double>(d) / static_cast<double>(items), rep.Count(), progress.Seconds());
  }
  for (std::thread& t : threads) t.join();
  progress.Done();
}

// The named boundaries of both routines under the given zone.
std::uint64_t CheckBoundaries(Checker& c, Zone zone, Reporter& rep) {
  const std::vector<std::uint32_t> values = edges::Values(zone);
  c.SetZone(zone);
  std::uint64_t n = 2;
  c.Gmtime(nullptr, rep);
  c.Localtime(nullptr, rep);
  for (const std::uint32_t v : values) {
    c.Gmtime(&v, rep);
    c.Localtime(&v, rep);
    n += 2;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Checks the calendar against a reference calendar built on std::chrono."};
  bool local = false, roundtrip = false;
  std::int32_t zone_west = 21600;
  std::uint64_t stride = 1;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  unsigned report = 10;
  app.add_flag("--localtime", local, "Sweep localtime instead of gmtime");
  app.add_flag("--mktime-roundtrip", roundtrip,
               "mktime of every day 1800..2099 at several times of day, normalised and not, and back by localtime");
  app.add_option("--zone", zone_west, "_tz.timezone in seconds west of UTC (default 21600)")
      ->check(cmdline::Number<std::int32_t>());
  app.add_option("--stride", stride, "Check every n-th value (default 1: all of them)")
      ->check(cmdline::Number<std::uint64_t>(1, kValues));
  app.add_option("--threads", threads, "Worker threads (default: one per core)")
      ->check(cmdline::Number<unsigned>(1, kCalendarCopyCount));
  app.add_option("--report", report, "Mismatches printed in full (default 10)")->check(cmdline::Number<unsigned>());
  app.footer(cmdline::ExitStatusFooter("  0   no mismatch\n  1   a mismatch\n"));
  if (const auto status = cmdline::Parse(app, argc, argv)) return *status;
  threads = std::min(threads, kCalendarCopyCount);

  verify::Progress progress;
  Reporter rep(report, progress);
  const Zone zone{zone_west, -1};
  std::vector<Checker> checkers;
  for (unsigned i = 0; i < threads; ++i) checkers.push_back(Checker{kCalendarCopies[i]});

  const auto start = std::chrono::steady_clock::now();
  std::uint64_t boundaries = 0;
  boundaries += CheckBoundaries(checkers[0], Zone{zone_west, -1}, rep);
  for (const std::int32_t z : edges::Zones()) boundaries += CheckBoundaries(checkers[0], Zone{z, -1}, rep);
  for (Checker& c : checkers) c.SetZone(zone);

  std::uint64_t items;
  std::string what;
  if (roundtrip) {
    // Days 1800-01-01 .. 2099-12-31: the century rules of 1800, 1900, 2000 and 2100.
    const std::int64_t first = oracle::DaysFromCivil(-100, 0);
    const std::int64_t last = oracle::DaysFromCivil(200, 0);
    static constexpr std::int64_t kTimes[] = {0, 1, 59, 60, 3599, 3600, 21599, 21600, 43199, 43200, 86340, 86399};
    items = static_cast<std::uint64_t>(last - first);
    what = "mktime round trip, zone " + std::to_string(zone_west) + ": " + std::to_string(items) + " days";
    Parallel(checkers, items, 256, rep, progress, [&](Checker& c, std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) {
        for (const std::int64_t tod : kTimes) {
          const std::int64_t t = (first + static_cast<std::int64_t>(i)) * 86400 + tod;
          const Record want = oracle::FieldsOfInstant(t, zone.daylight);
          const auto value = static_cast<std::uint32_t>(t + zone_west - 21600);
          // The calendar's own record, with junk in the fields mktime ignores.
          c.Mktime(Record{want.sec, want.min, want.hour, want.mday, want.mon, want.year, 9, 999, 7}, value, want, rep);
          // The same instant as seconds of a day of January, as localtime leaves it.
          c.Mktime(Record{static_cast<std::int32_t>(tod), 0, 0, want.yday + 1, 0, want.year, 0, 0, 0}, value, want,
                   rep);
          // And back, where the value has not wrapped.
          const std::int64_t unwrapped = t + zone_west - 21600;
          if (unwrapped >= 0 && unwrapped < 0xFFFFFFFFll) c.Localtime(&value, rep);
        }
      }
    });
  } else {
    items = (kValues + stride - 1) / stride;
    what = std::string(local ? "localtime" : "gmtime") + ", zone " + std::to_string(zone_west) + ", stride " +
           std::to_string(stride) + ": " + std::to_string(items) + " values";
    Parallel(checkers, items, kChunk, rep, progress, [&](Checker& c, std::uint64_t begin, std::uint64_t end) {
      for (std::uint64_t i = begin; i < end; ++i) {
        const auto v = static_cast<std::uint32_t>(i * stride);
        if (local) {
          c.Localtime(&v, rep);
        } else {
          c.Gmtime(&v, rep);
        }
      }
    });
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("verify-calendar: %s and %" PRIu64 " boundary calls checked, %" PRIu64 " mismatches, %.1f s on %u threads\n",
              what.c_str(), boundaries, rep.Count(), secs, threads);
  return cmdline::FinishOutput("verify-calendar", rep.Count() == 0 ? 0 : 1);
}
