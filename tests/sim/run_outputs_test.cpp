// fwsim's --profile-out (speedscope's file format) and --timeline (the Trace
// Event format), parsed and held to what the same run reports: the totals
// of --report, the bytes and times of the wire in --vcd, nested spans, the
// events of exceptions, sleep, clock and resets, and the bounds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "sim/cli/exit_codes.h"
#include "sim/time.h"
#include "sim_test_support.h"

namespace {

using nlohmann::json;

std::string Fwsim(const std::string& args) { return std::string("'" FWSIM "' ") + args; }

// A file of this process's own (ctest runs each test as a process of its own, in parallel).
std::string TempPath(const std::string& name) {
  std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(test.begin(), test.end(), '/', '_');
  return ::testing::TempDir() + "/fwsim_" + std::to_string(getpid()) + "_" + test + "_" + name;
}

json ReadJson(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  return json::parse(in);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// "instructions executed: 15840, 192292 cycles" in --report's text.
std::pair<std::uint64_t, std::uint64_t> ReportedCounts(const std::string& report) {
  const auto at = report.find("instructions executed: ");
  EXPECT_NE(at, std::string::npos) << report;
  unsigned long long instructions = 0, cycles = 0;
  EXPECT_EQ(std::sscanf(report.c_str() + at, "instructions executed: %llu, %llu cycles", &instructions, &cycles), 2);
  return {instructions, cycles};
}

// The time after `words` in --report's text ("PLL selected at 1.5133125 ms"), in ps.
std::uint64_t ReportedTime(const std::string& report, const std::string& words) {
  const auto at = report.find(words);
  EXPECT_NE(at, std::string::npos) << words << " in " << report;
  if (at == std::string::npos) return 0;
  const auto begin = at + words.size(), space = report.find(' ', begin), end = report.find_first_of(",\n", space);
  const auto t = sim::ParseTime(report.substr(begin, space - begin) + report.substr(space + 1, end - space - 1));
  EXPECT_TRUE(t.has_value()) << report.substr(begin, end - begin);
  return t.value_or(0);
}

// The rules of the schema that the speedscope package ships
// (dist/release/file-format-schema.json: FileFormat.File with sampled
// profiles), and what the viewer relies on beyond it: every stack's frames
// exist, one weight per sample, the weights add up to the profile's span.
// scripts/pictures validates the same files against the schema itself.
std::vector<std::string> SchemaFaults(const json& f) {
  std::vector<std::string> faults;
  const auto need = [&faults](bool ok, const std::string& what) {
    if (!ok) faults.push_back(what);
    return ok;
  };
  if (!need(f.is_object(), "not an object")) return faults;
  need(f.value("$schema", "") == "https://www.speedscope.app/file-format-schema.json", "$schema");
  for (const char* key : {"exporter", "name"})
    if (f.contains(key)) need(f[key].is_string(), key);
  if (f.contains("activeProfileIndex")) need(f["activeProfileIndex"].is_number(), "activeProfileIndex");
  if (!need(f.contains("shared") && f["shared"].is_object() && f["shared"].contains("frames") &&
                f["shared"]["frames"].is_array(),
            "shared.frames"))
    return faults;
  const json& frames = f["shared"]["frames"];
  for (const json& frame : frames) need(frame.is_object() && frame.contains("name") && frame["name"].is_string(), "frame name");
  if (!need(f.contains("profiles") && f["profiles"].is_array(), "profiles")) return faults;
  for (const json& p : f["profiles"]) {
    if (!need(p.is_object() && p.value("type", "") == "sampled", "a sampled profile")) continue;
    need(p.contains("name") && p["name"].is_string(), "profile name");
    static const std::vector<std::string> kUnits = {"bytes", "microseconds", "milliseconds", "nanoseconds", "none", "seconds"};
    need(p.contains("unit") && p["unit"].is_string() &&
             std::find(kUnits.begin(), kUnits.end(), p["unit"].get<std::string>()) != kUnits.end(),
         "unit");
    if (!need(p.contains("startValue") && p["startValue"].is_number() && p.contains("endValue") &&
                  p["endValue"].is_number(),
              "startValue, endValue"))
      continue;
    if (!need(p.contains("samples") && p["samples"].is_array() && p.contains("weights") && p["weights"].is_array() &&
                  p["samples"].size() == p["weights"].size(),
              "one weight per sample"))
      continue;
    std::uint64_t sum = 0;
    for (const json& w : p["weights"]) sum += need(w.is_number_unsigned(), "weight") ? w.get<std::uint64_t>() : 0;
    need(sum == p["endValue"].get<std::uint64_t>() - p["startValue"].get<std::uint64_t>(), "weights add up to the span");
    for (const json& stack : p["samples"]) {
      if (!need(stack.is_array(), "a stack")) continue;
      for (const json& i : stack) need(i.is_number_unsigned() && i.get<std::size_t>() < frames.size(), "frame index");
    }
  }
  return faults;
}

struct Profile {
  std::string name;
  std::uint64_t total = 0;
  std::vector<std::vector<std::string>> stacks;  // root first
  std::vector<std::uint64_t> weights;
  // The weight each frame had on top of the stack.
  std::map<std::string, std::uint64_t> Self() const {
    std::map<std::string, std::uint64_t> self;
    for (std::size_t i = 0; i < stacks.size(); ++i)
      if (!stacks[i].empty()) self[stacks[i].back()] += weights[i];
    return self;
  }
};

std::vector<Profile> Profiles(const json& f) {
  std::vector<Profile> out;
  const json& frames = f["shared"]["frames"];
  for (const json& p : f["profiles"]) {
    Profile r{p["name"], p["endValue"].get<std::uint64_t>() - p["startValue"].get<std::uint64_t>(), {}, {}};
    for (const json& s : p["samples"]) {
      std::vector<std::string> stack;
      for (const json& i : s) stack.push_back(frames[i.get<std::size_t>()]["name"]);
      r.stacks.push_back(stack);
    }
    for (const json& w : p["weights"]) r.weights.push_back(w);
    out.push_back(std::move(r));
  }
  return out;
}

// The timeline's events on a track (its thread id), metadata left out.
std::vector<json> OnTrack(const json& timeline, int tid) {
  std::vector<json> events;
  for (const json& e : timeline["traceEvents"])
    if (e["ph"] != "M" && e.value("tid", 0) == tid) events.push_back(e);
  return events;
}
std::map<std::string, int> TrackIds(const json& timeline) {
  std::map<std::string, int> ids;
  for (const json& e : timeline["traceEvents"])
    if (e["ph"] == "M" && e["name"] == "thread_name") ids[e["args"]["name"]] = e["tid"];
  return ids;
}
// Microseconds as picoseconds, exact for the writer's decimals.
std::uint64_t Ps(const json& us) {
  std::ostringstream s;
  s << std::fixed;
  s.precision(6);
  s << us.get<double>();
  const std::string t = s.str();
  const auto dot = t.find('.');
  return std::stoull(t.substr(0, dot)) * 1'000'000 + std::stoull(t.substr(dot + 1));
}

// The image's run, all three outputs at once.
struct ProductRun {
  std::string report;
  json profile, timeline;
  std::string vcd;
};

const ProductRun& Product() {
  static const ProductRun run = [] {
    const std::string profile = TempPath("profile.json"), timeline = TempPath("timeline.json"),
                      vcd = TempPath("run.vcd");
    const auto r = simtest::RunCommand(Fwsim("--report --profile-out '" + profile + "' --timeline '" + timeline +
                                             "' --vcd '" + vcd + "' '" FW_IMAGE "' 2>&1 >/dev/null"));
    EXPECT_EQ(r.status, sim::kExitParkedAfterMain) << r.out;
    return ProductRun{r.out, ReadJson(profile), ReadJson(timeline), ReadFile(vcd)};
  }();
  return run;
}

TEST(ProfileOut, FollowsTheSchemaOfSpeedscope) {
  const std::vector<std::string> faults = SchemaFaults(Product().profile);
  EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST(ProfileOut, TotalsAreTheReportsCyclesAndInstructions) {
  const auto [instructions, cycles] = ReportedCounts(Product().report);
  const std::vector<Profile> profiles = Profiles(Product().profile);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].name, "cycles");
  EXPECT_EQ(profiles[0].total, cycles);
  EXPECT_EQ(profiles[1].name, "instructions");
  EXPECT_EQ(profiles[1].total, instructions);
}

// Where the run goes: the polls of the clock set-up, the formatter and the
// calendar, each below main; the console's waits in the ROM's character put.
TEST(ProfileOut, StacksAreTheRunsCallStacks) {
  const std::vector<Profile> profiles = Profiles(Product().profile);
  ASSERT_EQ(profiles.size(), 2u);
  const auto self = profiles[1].Self();
  EXPECT_EQ(self.at("SysCtlWaitForStatus"), 12864u);  // the instructions --profile gives it
  for (const char* f : {"UARTvprintf", "__localtime32", "__mktime32", "UARTwrite"}) EXPECT_GT(self.count(f), 0u) << f;
  for (const auto& stack : profiles[0].stacks) {
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.front(), "ResetISR") << "every stack starts at reset";
    if (stack.back() == "ROM_UARTCharPut in ROM") {
      EXPECT_EQ(stack[stack.size() - 2], "UARTwrite");
    }
  }
  const auto cycles = profiles[0].Self();
  EXPECT_GT(cycles.at("ROM_UARTCharPut in ROM"), cycles.at("UARTvprintf")) << "the console waits for the wire";
}

// An exception is a frame of its own on top of what it interrupted, and it
// ends at the exception's return: SysTick interrupting a spinning main a
// thousand times stacks once on main, never on an earlier tick.
TEST(ProfileOut, AnExceptionStacksOnWhatItInterruptedUntilItReturns) {
  const std::string path = TempPath("profile.json");
  const auto r = simtest::RunCommand(Fwsim("--profile-out '" + path + "' '" + simtest::Fixture("rtos/tick_spin") +
                                           "' 2>&1 >/dev/null"));
  const json f = ReadJson(path);
  EXPECT_TRUE(SchemaFaults(f).empty());
  const std::vector<Profile> profiles = Profiles(f);
  ASSERT_EQ(profiles.size(), 2u);
  std::size_t in_handler = 0;
  for (const auto& stack : profiles[1].stacks) {
    const auto handler = std::find(stack.begin(), stack.end(), "SysTickHandler");
    if (handler == stack.end()) continue;
    ++in_handler;
    ASSERT_GE(handler - stack.begin(), 1) << r.out;
    EXPECT_EQ(*(handler - 1), "FixtureMain");
    EXPECT_EQ(std::find(handler + 1, stack.end(), "SysTickHandler"), stack.end()) << "no tick inside a tick";
  }
  EXPECT_GT(in_handler, 100u);
}

TEST(Timeline, UartFramesAreTheBytesAtTheWiresTimes) {
  const json& t = Product().timeline;
  const auto wire = OnTrack(t, TrackIds(t).at("UART0 wire (PA1)"));
  ASSERT_EQ(wire.size(), simtest::kExpectedOutput.size());
  // The wire's falling edges (start bits) in the waveform, in ns.
  std::vector<std::uint64_t> falls;
  std::istringstream vcd(Product().vcd);
  std::string line, pa1_id;
  std::uint64_t now = 0;
  char level = 'z';
  while (std::getline(vcd, line)) {
    if (line.rfind("$var wire 1 ", 0) == 0 && line.find(" PA1 ") != std::string::npos) pa1_id = line.substr(12, line.find(' ', 12) - 12);
    if (!line.empty() && line[0] == '#') now = std::stoull(line.substr(1));
    if (!pa1_id.empty() && line.size() == 1 + pa1_id.size() && line.substr(1) == pa1_id) {
      if (level == '1' && line[0] == '0') falls.push_back(now);
      level = line[0];
    }
  }
  std::string bytes;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    bytes.push_back(static_cast<char>(wire[i]["args"]["value"].get<int>()));
    const std::uint64_t start = Ps(wire[i]["ts"]);
    EXPECT_TRUE(std::binary_search(falls.begin(), falls.end(), (start + 500) / 1000))
        << "frame " << i << " starts at a falling edge of PA1";
    EXPECT_EQ(Ps(wire[i]["dur"]), 10 * 8'687'500u) << "10 bits of 8.6875 us";
  }
  EXPECT_EQ(bytes, simtest::kExpectedOutput);
  EXPECT_EQ(Ps(wire.back()["ts"]) + Ps(wire.back()["dur"]), ReportedTime(Product().report, "last stop bit ends at "));
}

// Function spans nest: sorted by start, each lies inside the span open
// below it or after it; the console's writes lie inside main.
TEST(Timeline, FunctionSpansNestInOrder) {
  const json& t = Product().timeline;
  auto spans = OnTrack(t, TrackIds(t).at("functions"));
  ASSERT_GT(spans.size(), 100u);
  struct Span {
    std::uint64_t begin, end;
    std::string name;
  };
  std::vector<Span> s;
  for (const json& e : spans) {
    ASSERT_EQ(e["ph"], "X");
    s.push_back({Ps(e["ts"]), Ps(e["ts"]) + Ps(e["dur"]), e["name"]});
  }
  std::stable_sort(s.begin(), s.end(), [](const Span& a, const Span& b) {
    return a.begin != b.begin ? a.begin < b.begin : a.end > b.end;
  });
  std::vector<Span> open;
  std::size_t inside_main = 0, writes = 0;
  for (const Span& x : s) {
    while (!open.empty() && open.back().end <= x.begin && !(open.back().begin == x.begin)) open.pop_back();
    if (!open.empty()) {
      EXPECT_LE(x.end, open.back().end) << x.name << " ends after " << open.back().name;
    }
    if (x.name == "UARTwrite") {
      ++writes;
      inside_main += std::any_of(open.begin(), open.end(), [](const Span& o) { return o.name == "main"; });
    }
    open.push_back(x);
  }
  EXPECT_EQ(writes, 24u);  // --profile's calls of UARTwrite
  EXPECT_EQ(inside_main, writes);
}

TEST(Timeline, ClockTrackHasTheSwitchAndThePllLock) {
  const json& t = Product().timeline;
  const auto clock = OnTrack(t, TrackIds(t).at("system clock"));
  std::vector<std::string> names;
  for (const json& e : clock)
    if (e["ph"] == "i") names.push_back(e["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"16.000 MHz from the internal oscillator",
                                             "4.000 MHz from the main oscillator / 4", "50.000 MHz from the PLL"}));
  const auto pll = std::find_if(clock.begin(), clock.end(), [](const json& e) { return e["name"] == "PLL locking"; });
  ASSERT_NE(pll, clock.end());
  EXPECT_EQ(Ps((*pll)["dur"]), 500'000'000u) << "kPllLockTime";
  EXPECT_EQ(Ps(clock.back()["ts"]), ReportedTime(Product().report, "PLL selected at "));
}

// The other tracks, one run each: what lands there and how many spans.
struct TrackCase {
  const char* name;
  const char* args;  // before the image
  const char* image;
  const char* track;
  const char* event;  // name of an event that must be there
  bool span;          // ... as a span (else an instant)
};
void PrintTo(const TrackCase& c, std::ostream* os) { *os << c.name; }
class TimelineTrack : public ::testing::TestWithParam<TrackCase> {};

TEST_P(TimelineTrack, HoldsTheEvent) {
  const TrackCase& c = GetParam();
  const std::string path = TempPath("timeline.json");
  const std::string image = c.image[0] == '\0' ? FW_IMAGE : simtest::Fixture(c.image);
  simtest::RunCommand(Fwsim(std::string(c.args) + " --timeline '" + path + "' '" + image + "' >/dev/null 2>&1"));
  const json t = ReadJson(path);
  const auto events = OnTrack(t, TrackIds(t).at(c.track));
  const auto it = std::find_if(events.begin(), events.end(), [&c](const json& e) {
    return e["name"].get<std::string>().rfind(c.event, 0) == 0;
  });
  ASSERT_NE(it, events.end()) << t.dump(1);
  EXPECT_EQ((*it)["ph"], c.span ? "X" : "i");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TimelineTrack,
    ::testing::Values(TrackCase{"NmiEntry", "--inject nmi@3000", "", "exceptions", "NMI", true},
                      TrackCase{"NmiInjected", "--inject nmi@3000", "", "resets, injections, parks", "NMI injected", false},
                      TrackCase{"SysTick", "", "rtos/tick_spin", "exceptions", "SysTick", true},
                      TrackCase{"Sleep", "", "core/sleep_wfi_wakes", "sleep", "asleep", true},
                      TrackCase{"Reset", "--reset-after 3000", "", "resets, injections, parks", "reset", false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Timeline, ShortSpansAreLeftOutOnRequest) {
  const std::string path = TempPath("timeline.json");
  simtest::RunCommand(Fwsim("--timeline-min-span 400us --timeline '" + path + "' '" FW_IMAGE "' >/dev/null 2>&1"));
  const json t = ReadJson(path);
  std::map<std::string, int> spans;
  for (const json& e : OnTrack(t, TrackIds(t).at("functions"))) {
    EXPECT_GE(Ps(e["dur"]), 400'000'000u) << e.dump();
    ++spans[e["name"]];
  }
  // The two polls (1 ms, 0.5 ms) and the console's lines, which wait for
  // the wire; none of the calendar's calls.
  EXPECT_EQ(spans["SysCtlWaitForStatus"], 2);
  EXPECT_GE(spans["UARTvprintf"], 1);
  EXPECT_EQ(spans.count("__mktime32"), 0u);
}

// An image that prints for ever: both files stop growing at their limits,
// say so on standard error, and still parse; the profile still adds up to
// the run's counts.
TEST(RunOutputs, BoundedForAnEndlessImage) {
  const std::string profile = TempPath("profile.json"), timeline = TempPath("timeline.json");
  const auto r = simtest::RunCommand(
      Fwsim("--report --max-instructions 300000 --profile-out-limit 20 --profile-out '" + profile +
            "' --timeline-limit 50 --timeline '" + timeline + "' '" + simtest::Fixture("print_forever") +
            "' 2>&1 >/dev/null"));
  EXPECT_EQ(r.status, sim::kExitLimitReached) << r.out;
  EXPECT_NE(r.out.find("--profile-out " + profile + ": the profile's limit of 20 samples is reached"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("--timeline " + timeline + ": the timeline's limit of 50 events is reached"), std::string::npos) << r.out;
  const json t = ReadJson(timeline);
  std::size_t events = 0;
  for (const json& e : t["traceEvents"]) events += e["ph"] != "M";
  EXPECT_EQ(events, 50u);
  const json p = ReadJson(profile);
  EXPECT_TRUE(SchemaFaults(p).empty());
  const auto [instructions, cycles] = ReportedCounts(r.out);
  const std::vector<Profile> profiles = Profiles(p);
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(profiles[0].total, cycles);
  EXPECT_EQ(profiles[1].total, instructions);
  EXPECT_EQ(instructions, 300000u);
}

}  // namespace
