// verify-target: the image's own ARM code against the host build of the same
// sources and the reference calendar, on the simulated board, on all cores.
//
//   verify-target                         the product image, the full counts
//   verify-target --conversions 60000 --records 20000 --formats 20000
//   verify-target --peer                  the newlib-nano peer where it applies
//
// Product image: __gmtime32 and __localtime32 (every named boundary under
// every zone, then random values and zones) against a host copy of the
// calendar and the reference calendar; __mktime32 on records from normal to
// the 32-bit extremes and the overflow states, against both; UARTvprintf
// (its va_list built on the simulated stack) and UARTprintf (a variadic call)
// on random formats of the whole language, against the host's formatter.
// Peer image: gmtime_r on the Unix times of the same values, against the
// reference calendar and the host's gmtime_r; vsnprintf and the peer's
// ConsolePrintf on the formats a C library reads the same way, against the
// host's vsnprintf. A check that passes on the peer shows the driver sets up
// calls and reads results as an ARM C library expects them.
//
// Each thread has a board and a host calendar of its own. The cases come in
// seeded chunks; the first few mismatches are shown in full, with their
// inputs; the exit status is 1 when anything mismatched.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sim/elf_image.h"
#include "tools/command_line.h"
#include "utils/uartstdio.h"
#include "verify/calendar_copy.h"
#include "verify/calendar_edges.h"
#include "verify/calendar_oracle.h"
#include "verify/capture_platform.h"
#include "verify/progress.h"
#include "verify/quote.h"
#include "verify/target_cases.h"
#include "verify/target_driver.h"

namespace {

using oracle::Record;
using oracle::Zone;
using verify::Quote;

constexpr std::uint64_t kChunk = 1000;
constexpr std::uint64_t kMaxCases = std::uint64_t{1} << 40;  // of each kind: far beyond a day's run
// Seconds from 1900-01-01 to 1970-01-01: a Unix time is a value plus the base offset minus this.
constexpr std::int64_t kUnixEpoch = 2208988800;
constexpr std::int64_t kBaseOffset = 21600;
// The peer's console line: a 32-byte buffer, so at most 31 characters.
constexpr std::size_t kPeerLine = 32;
constexpr std::uint32_t kVsnprintfSizes[] = {0, 1, 2, 5, 16, 31, 32, 64, target::kBufferSize};

// Shows the first few mismatches in full and counts them all.
class Reporter {
 public:
  Reporter(unsigned limit, const verify::Progress& progress) : limit_(limit), progress_(progress) {}
  void Mismatch(const std::string& what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (++count_ <= limit_) progress_.Line(("mismatch: " + what).c_str());
  }
  std::uint64_t Count() const { return count_; }

 private:
  std::mutex mutex_;
  std::atomic<std::uint64_t> count_ = 0;
  unsigned limit_;
  const verify::Progress& progress_;
};

std::string Show(const std::optional<Record>& r) { return r ? oracle::Format(*r) : "null"; }

// Calls f with the arguments in their own types (a word as a 32-bit unsigned
// integer, a string as its pointer), as a caller of a variadic function passes them.
template <std::size_t N = 0, class F, class... A>
auto WithArgs(const std::vector<target::FormatArg>& args, F&& f, A... a) {
  if constexpr (N < cases::kMaxArgs) {
    if (N < args.size()) {
      const target::FormatArg& x = args[N];
      if (x.is_string) return WithArgs<N + 1>(args, f, a..., x.text.c_str());
      return WithArgs<N + 1>(args, f, a..., x.word);
    }
  }
  return f(a...);
}

enum class Kind { EdgeConversions, Conversions, Records, Formats, PeerGmtime, PeerFormats };

struct Task {
  Kind kind;
  std::uint64_t begin, end;  // cases [begin, end) of the kind
};

struct Totals {
  std::atomic<std::uint64_t> conversions = 0, records = 0, formats = 0, instructions = 0, done = 0;
};

// One thread's board and host calendar, and what the image's static record must hold by now.
class Worker {
 public:
  Worker(const sim::ElfImage& elf, const CalendarOps* host, std::uint64_t seed, Reporter& rep)
      : elf_(elf), host_(host), seed_(seed), rep_(rep) {
    Reboard();
  }

  void Run(const Task& task, const std::vector<cases::Conversion>& edges, Totals& totals) {
    // One stream a chunk: the chunks are fixed, so the cases do not depend on the threads.
    cases::Generator gen(seed_, (static_cast<std::uint64_t>(task.kind) << 48) + task.begin);
    for (std::uint64_t i = task.begin; i < task.end; ++i) {
      try {
        switch (task.kind) {
          case Kind::EdgeConversions: Conversion(edges[i]); break;
          case Kind::Conversions: Conversion(gen.NextConversion()); break;
          case Kind::Records: Mktime(gen); break;
          case Kind::Formats: Format(gen, i); break;
          case Kind::PeerGmtime: PeerGmtime(i < edges.size() ? edges[i].timer.value_or(0) : gen.Bits()); break;
          case Kind::PeerFormats: PeerFormat(gen, i); break;
        }
      } catch (const std::exception& e) {  // CallFailed, or the emulator's own error
        rep_.Mismatch(std::string(e.what()) + " (" + Name(task.kind) + " case " + std::to_string(i) + ")");
        Reboard();
      }
    }
    const std::uint64_t n = task.end - task.begin;
    switch (task.kind) {
      case Kind::EdgeConversions:
      case Kind::Conversions:
      case Kind::PeerGmtime: totals.conversions += n; break;
      case Kind::Records: totals.records += n; break;
      case Kind::Formats:
      case Kind::PeerFormats: totals.formats += n; break;
    }
    totals.done += n;
    totals.instructions += std::exchange(lost_, 0) + image_->instructions() - counted_;
    counted_ = image_->instructions();
  }

  static std::string Name(Kind k) {
    switch (k) {
      case Kind::EdgeConversions: return "boundary";
      case Kind::Conversions: return "conversion";
      case Kind::Records: return "mktime";
      case Kind::Formats: return "format";
      case Kind::PeerGmtime: return "gmtime_r";
      case Kind::PeerFormats: return "vsnprintf";
    }
    return "?";
  }

 private:
  // A fresh board after a call that did not come back: the old one is left
  // as that call ended. On the product image, one localtime(0) on the board
  // and on the host puts their static records, and so the model, in step.
  void Reboard() {
    if (image_) lost_ += image_->instructions() - counted_;
    image_ = std::make_unique<target::TargetImage>(elf_);
    counted_ = 0;
    if (!image_->Has("__localtime32")) return;
    const Zone initial{};
    SetZone(initial);
    const std::uint32_t zero = 0;
    Record host{};
    host_->localtime(&zero, &host);
    image_->Localtime(zero);
    model_ = oracle::Localtime(zero, initial, Record{});
  }

  void SetZone(Zone zone) {
    image_->SetZone(zone);
    if (host_ != nullptr) host_->set_zone(zone);
  }

  void Conversion(const cases::Conversion& c) {
    SetZone(c.zone);
    const std::uint32_t value = c.timer.value_or(0);
    const std::uint32_t* timer = c.timer ? &value : nullptr;
    std::optional<Record> want, host, got;
    if (c.local) {
      want = oracle::Localtime(c.timer, c.zone, model_);
      Record h{};
      host_->localtime(timer, &h);
      host = h;
      got = image_->Localtime(c.timer);
    } else {
      want = oracle::Gmtime(c.timer, c.zone, model_);
      Record h{};
      if (host_->gmtime(timer, &h)) host = h;
      got = image_->Gmtime(c.timer);
    }
    if (want) model_ = *want;
    if (got == want && host == want) return;
    if (got) model_ = *got;  // follow the image, so one fault is reported once
    rep_.Mismatch(cases::Describe(c) + ": image " + Show(got) + ", host " + Show(host) + ", reference " + Show(want));
  }

  void Mktime(cases::Generator& gen) {
    Zone zone;
    const Record in = gen.NextRecord(&zone);
    SetZone(zone);
    const oracle::Normalised want = oracle::Mktime(in, zone);
    Record host = in, got = in;
    const std::uint32_t host_value = host_->mktime(&host);
    const std::uint32_t value = image_->Mktime(&got);
    if (value == want.value && got == want.record && host_value == want.value && host == want.record) return;
    char s[512];
    std::snprintf(s, sizeof s,
                  "mktime(%s) zone %" PRId32 " daylight %d: image 0x%08" PRIx32 " %s, host 0x%08" PRIx32
                  " %s, reference 0x%08" PRIx32 " %s",
                  oracle::Format(in).c_str(), zone.timezone, zone.daylight, value, oracle::Format(got).c_str(),
                  host_value, oracle::Format(host).c_str(), want.value, oracle::Format(want.record).c_str());
    rep_.Mismatch(s);
  }

  // Even cases through UARTvprintf and a va_list, odd ones through the variadic UARTprintf.
  void Format(cases::Generator& gen, std::uint64_t i) {
    const cases::Format f = gen.NextFormat();
    WithArgs(f.args, [&f](auto... a) { UARTprintf(f.format.c_str(), a...); });
    const std::string want = capture::Take();
    const bool variadic = (i & 1) != 0;
    const std::string got = variadic ? image_->Printf("UARTprintf", f.format, f.args) : image_->Vprintf(f.format, f.args);
    if (got == want) return;
    rep_.Mismatch(std::string(variadic ? "UARTprintf" : "UARTvprintf") + cases::Describe(f) + ": image " +
                  Quote(got) + ", host " + Quote(want));
  }

  void PeerGmtime(std::uint32_t v) {
    const std::int64_t unix_time = static_cast<std::int64_t>(v) + kBaseOffset - kUnixEpoch;
    const Record want = oracle::FieldsOfInstant(static_cast<std::int64_t>(v) + kBaseOffset, 0);
    const std::time_t t = static_cast<std::time_t>(unix_time);
    std::tm h{};
    std::optional<Record> host;
    if (gmtime_r(&t, &h) != nullptr)
      host = Record{h.tm_sec, h.tm_min, h.tm_hour, h.tm_mday, h.tm_mon, h.tm_year, h.tm_wday, h.tm_yday, h.tm_isdst};
    Record out{};
    const std::optional<Record> got = image_->GmtimeR(unix_time, &out) ? std::optional(out) : std::nullopt;
    if (got == want && host == want) return;
    char s[96];
    std::snprintf(s, sizeof s, "gmtime_r(%" PRId64 ") (value 0x%08" PRIx32 ")", unix_time, v);
    rep_.Mismatch(std::string(s) + ": image " + Show(got) + ", host " + Show(host) + ", reference " +
                  oracle::Format(want));
  }

  // Even cases through vsnprintf into a buffer, odd ones through the peer's
  // variadic ConsolePrintf (vsnprintf into its 32-byte line, then each
  // character to the ROM's character put, a line feed as CR LF).
  void PeerFormat(cases::Generator& gen, std::uint64_t i) {
    const cases::Format f = gen.NextStandardFormat();
    if ((i & 1) == 0) {
      const std::uint32_t size = kVsnprintfSizes[gen.Uniform(0, std::size(kVsnprintfSizes) - 1)];
      std::vector<char> buf(std::max<std::uint32_t>(size, 1), '\0');
      const int want_result =
          WithArgs(f.args, [&](auto... a) { return std::snprintf(buf.data(), size, f.format.c_str(), a...); });
      const std::string want = size == 0 ? std::string() : std::string(buf.data());
      std::int32_t result = 0;
      const std::string got = image_->Vsnprintf(size, f.format, f.args, &result);
      if (got == want && result == want_result) return;
      rep_.Mismatch("vsnprintf(size " + std::to_string(size) + ", " + cases::Describe(f) + "): image " + Quote(got) +
                    " result " + std::to_string(result) + ", host " + Quote(want) + " result " +
                    std::to_string(want_result));
      return;
    }
    char line[kPeerLine];
    WithArgs(f.args, [&](auto... a) { return std::snprintf(line, sizeof line, f.format.c_str(), a...); });
    const std::string want = capture::OnTheWire(line);
    const std::string got = image_->Printf("ConsolePrintf", f.format, f.args);
    if (got == want) return;
    rep_.Mismatch("ConsolePrintf" + cases::Describe(f) + ": image " + Quote(got) + ", host " + Quote(want));
  }

  const sim::ElfImage& elf_;
  const CalendarOps* host_;
  std::uint64_t seed_;
  Reporter& rep_;
  std::unique_ptr<target::TargetImage> image_;
  Record model_{};
  std::uint64_t counted_ = 0;  // of image_'s instructions, those in the totals
  std::uint64_t lost_ = 0;     // those of boards replaced since
};

// The tasks of a run, in chunks: every `count` split over kChunk cases.
void AddTasks(std::vector<Task>& tasks, Kind kind, std::uint64_t count) {
  const std::uint64_t chunk = kind == Kind::Records ? kChunk / 10 : kChunk;  // records cost the most
  for (std::uint64_t b = 0; b < count; b += chunk) tasks.push_back({kind, b, std::min(count, b + chunk)});
}

// Every k-th of the items so that at most `budget` remain (all when they fit).
template <class T>
std::vector<T> Thin(const std::vector<T>& items, std::uint64_t budget) {
  if (items.size() <= budget) return items;
  if (budget == 0) return {};
  const std::uint64_t step = (items.size() + budget - 1) / budget;
  std::vector<T> out;
  for (std::uint64_t i = 0; i < items.size(); i += step) out.push_back(items[i]);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Checks the image's own ARM code, called function by function on the simulated board, against the "
               "host build and the reference calendar."};
  std::string image_path = FW_DEFAULT_IMAGE;
  bool peer = false;
  std::uint64_t conversions = 10'000'000, records = 1'000'000, formats = 1'000'000, seed = 1;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  unsigned report = 10;
  app.add_option("--image", image_path, "The image (default: the build's fwcal.elf, or with --peer peer.elf)");
  app.add_flag("--peer", peer, "The newlib-nano peer: gmtime_r, vsnprintf and ConsolePrintf");
  app.add_option("--conversions", conversions,
                 "gmtime and localtime calls, the named boundaries first (default 10000000; fewer than twice the "
                 "boundaries checks an even sample of them)")
      ->check(cmdline::Number<std::uint64_t>(0, kMaxCases));
  app.add_option("--records", records, "mktime records (default 1000000)")
      ->check(cmdline::Number<std::uint64_t>(0, kMaxCases));
  app.add_option("--formats", formats, "Formatter calls (default 1000000)")
      ->check(cmdline::Number<std::uint64_t>(0, kMaxCases));
  app.add_option("--seed", seed, "Seed of the random cases (default 1)")->check(cmdline::Number<std::uint64_t>());
  app.add_option("--threads", threads, "Threads, each with a board of its own (default: one per core)")
      ->check(cmdline::Number<unsigned>(1, kCalendarCopyCount));
  app.add_option("--report", report, "Mismatches shown in full (default 10)")->check(cmdline::Number<unsigned>());
  app.footer(cmdline::ExitStatusFooter("  0   no mismatch\n  1   a mismatch, or a board that could not start\n"));
  if (const auto status = cmdline::Parse(app, argc, argv)) return *status;
  if (peer && app.count("--image") == 0) image_path = FW_DEFAULT_PEER_IMAGE;
  threads = std::min(threads, kCalendarCopyCount);

  sim::ElfImage elf = [&] {
    try {
      return sim::ElfImage::Load(image_path);
    } catch (const sim::BadImage& e) {
      std::fprintf(stderr, "verify-target: %s\n", e.what());
      std::exit(cmdline::kExitUsage);
    }
  }();

  // The boundaries first, then the random cases; a short run takes an even sample of the boundaries.
  std::vector<cases::Conversion> edges = cases::EdgeConversions();
  if (peer) {
    std::vector<cases::Conversion> gm;
    for (const std::uint32_t v : edges::Values(Zone{})) gm.push_back({false, Zone{}, v});
    edges = gm;
  }
  edges = Thin(edges, conversions / 2);
  std::vector<Task> tasks;
  if (peer) {
    AddTasks(tasks, Kind::PeerGmtime, conversions);
    AddTasks(tasks, Kind::PeerFormats, formats);
  } else {
    AddTasks(tasks, Kind::EdgeConversions, edges.size());
    AddTasks(tasks, Kind::Conversions, conversions - std::min<std::uint64_t>(conversions, edges.size()));
    AddTasks(tasks, Kind::Records, records);
    AddTasks(tasks, Kind::Formats, formats);
  }
  std::uint64_t total = 0;
  for (const Task& t : tasks) total += t.end - t.begin;

  UARTStdioConfig(0, 115200, 16000000);  // the host's console, for its formatter
  verify::Progress progress;
  Reporter rep(report, progress);
  Totals totals;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed_to_start{false};
  std::vector<std::thread> pool;
  threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<std::size_t>(tasks.size(), 1)));
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::unique_ptr<Worker> w;
      try {
        w = std::make_unique<Worker>(elf, kCalendarCopies[t], seed, rep);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "verify-target: %s: %s\n", image_path.c_str(), e.what());
        failed_to_start = true;
        return;
      }
      for (std::size_t i; (i = next.fetch_add(1)) < tasks.size();) w->Run(tasks[i], edges, totals);
    });
  }
  while (totals.done.load() < total && !failed_to_start.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    progress.Show("verify-target: %" PRIu64 " / %" PRIu64 " cases, %" PRIu64 " mismatches, %.0f s", totals.done.load(),
                  total, rep.Count(), progress.Seconds());
  }
  for (std::thread& th : pool) th.join();
  progress.Done();
  if (failed_to_start) return 1;

  const double secs = progress.Seconds();
  const std::string records_part = peer ? "" : std::to_string(totals.records.load()) + " mktime records, ";
  std::printf("verify-target: %s: %" PRIu64 " %s, %s%" PRIu64 " %s checked (%" PRIu64
              " boundaries), %" PRIu64 " instructions simulated, %" PRIu64 " mismatches, %.1f s on %u threads\n",
              image_path.c_str(), totals.conversions.load(), peer ? "gmtime_r calls" : "gmtime/localtime calls",
              records_part.c_str(), totals.formats.load(),
              peer ? "vsnprintf/ConsolePrintf calls" : "formatter calls", static_cast<std::uint64_t>(edges.size()),
              totals.instructions.load(), rep.Count(), secs, threads);
  return cmdline::FinishOutput("verify-target", rep.Count() == 0 ? 0 : 1);
}
