// fwbench: footprint and cost of the product image beside the peer, the same
// job built the usual way with the C library, in one table with the ratio
// ours/peer on each row.
//
// Flash and static RAM come from each image's ELF and .map (footprint.h);
// stack, instructions and per-call costs from runs on the simulated board.
// The mktime rows run cost fixtures (bench/fixture, bench/peer): the product's
// mktime and the C library's on the same records, called from the fixture's
// main, their results checked against the calendar built for the host.
#include <CLI/CLI.hpp>

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/call_timer.h"
#include "bench/footprint.h"
#include "bench/goals.h"
#include "sim/board.h"
#include "sim/elf_image.h"
#include "sim/profile.h"
#include "time/caltime.h"
#include "tools/command_line.h"

namespace {

// Records of the cost fixtures, in their order: fields sec, min, hour, mday, mon, year.
const fwtime::tm kMktimeCases[] = {
    {0, 0, 0, 1'000'000, 0, 50, 0, 0, 0},
    {0, 0, 0, -1'000'000, 0, 50, 0, 0, 0},
    {0, 0, 0, std::numeric_limits<std::int32_t>::max(), 0, 0, 0, 0, 0},
};

struct JobRun {
  std::uint64_t instructions = 0;
  std::uint64_t clock_wait = 0;  // inside the clock-wait helper: polls for the oscillator and the PLL
  std::uint32_t stack = 0;
  std::string wire;
  std::vector<std::uint64_t> conversions, prints;
};

bool Parked(sim::Outcome o) { return o == sim::Outcome::ParkedAfterMain || o == sim::Outcome::ParkedElsewhere; }

// The job from reset to where it parks, profiled.
JobRun RunJob(const std::string& path, const std::string& convert, const std::string& print) {
  const sim::ElfImage image = sim::ElfImage::Load(path);
  sim::Board board(image, sim::Options{});
  sim::Profiler profiler(board.engine(), image);
  const sim::Result result = board.Run();
  if (!Parked(result.outcome)) throw std::runtime_error(path + ": " + sim::Describe(result.outcome));
  return JobRun{result.instructions, bench::ClockWaitInstructions(profiler), board.StackHighWater(), board.wire0(),
                profiler.CallCosts(convert), profiler.CallCosts(print)};
}

// Each mktime call that the fixture's main makes, and what it printed.
struct FixtureRun {
  std::vector<std::uint64_t> costs;
  std::string wire;
};
// With short set, the run stops early, once the cheap cases are done.
FixtureRun RunFixture(const std::string& path, const std::string& mktime, bool short_run) {
  const sim::ElfImage image = sim::ElfImage::Load(path);
  sim::Options options;
  options.max_instructions = short_run ? 50'000'000 : 40'000'000'000;
  sim::Board board(image, options);
  bench::CallTimer timer(board, mktime, "main");
  const sim::Result result = board.Run();
  if (!Parked(result.outcome) && !(short_run && result.outcome == sim::Outcome::LimitReached))
    throw std::runtime_error(path + ": " + sim::Describe(result.outcome));
  return FixtureRun{timer.costs(), board.wire0()};
}

// Passes of the month walk: one per month moved, and the one that settles.
std::int64_t WalkPasses(const fwtime::tm& in, const fwtime::tm& out) {
  const std::int64_t months = (static_cast<std::int64_t>(out.tm_year) - in.tm_year) * 12 + (out.tm_mon - in.tm_mon);
  return (months < 0 ? -months : months) + 1;
}

std::string FixtureLine(fwtime::time_t v, const fwtime::tm& t) {
  char line[128];
  std::snprintf(line, sizeof line, "%" PRIu32 " %d %d %d %d %d %d %d %d\r\n", v, t.tm_sec, t.tm_min, t.tm_hour,
                t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday);
  return line;
}

class Table {
 public:
  void Section(const char* title) { std::printf("%s\n", title); }
  void Row(const std::string& label, std::optional<double> ours, std::optional<double> peer,
           const std::string& note = "") {
    char o[24] = "-", p[24] = "-", r[24] = "-";
    if (ours) std::snprintf(o, sizeof o, "%.0f", *ours);
    if (peer) std::snprintf(p, sizeof p, "%.0f", *peer);
    if (ours && peer && *peer != 0) std::snprintf(r, sizeof r, "%.2f", *ours / *peer);
    std::printf("  %-44s %12s %12s %9s  %s\n", label.c_str(), o, p, r, note.c_str());
  }
  void Header() { std::printf("  %-44s %12s %12s %9s\n", "", "ours", "peer", "ours/peer"); }
};

std::optional<double> At(const std::vector<std::uint64_t>& v, std::size_t i) {
  if (i >= v.size()) return std::nullopt;
  return static_cast<double>(v[i]);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Footprint and cost of the firmware image beside the peer built with the C library."};
  std::string dir = FW_IMAGE_DIR;
  bool skip_worst = false;
  app.add_option("--image-dir", dir, "where the image sub-build put fwcal.elf and bench/")->capture_default_str();
  app.add_flag("--skip-worst-case", skip_worst, "leave out the longest mktime walk (billions of instructions)");
  app.footer(cmdline::ExitStatusFooter("  0   measured\n  1   an image could not be loaded or run\n"));
  if (const auto status = cmdline::Parse(app, argc, argv)) return *status;

  const std::string ours_elf = dir + "/fwcal.elf", peer_elf = dir + "/bench/peer/peer.elf";
  try {
    const bench::Footprint ours_fp = bench::MeasureFootprint(ours_elf);
    const bench::Footprint peer_fp = bench::MeasureFootprint(peer_elf);
    const JobRun ours = RunJob(ours_elf, "__gmtime32", "UARTprintf");
    const JobRun peer = RunJob(peer_elf, "gmtime_r", "ConsolePrintf");
    if (ours.wire != peer.wire) std::printf("warning: the peer's console output differs from ours\n");

    // The fixtures' first line is the product's own gmtime (a control); the
    // mktime calls of main follow, one line each.
    const std::size_t cases = skip_worst ? std::size(kMktimeCases) - 1 : std::size(kMktimeCases);
    const FixtureRun ours_mk = RunFixture(dir + "/bench/fixture/mktime_cost.elf", "__mktime32", skip_worst);
    const FixtureRun peer_mk = RunFixture(dir + "/bench/peer/peer_mktime.elf", "mktime", skip_worst);
    std::vector<std::int64_t> passes;
    std::string expected;
    {
      fwtime::time_t v = 0x5E59551F;
      expected = FixtureLine(v, *fwtime::gmtime(&v));
    }
    for (std::size_t i = 0; i < cases; ++i) {
      fwtime::tm t = kMktimeCases[i];
      const fwtime::time_t v = fwtime::mktime(&t);
      expected += FixtureLine(v, t);
      passes.push_back(WalkPasses(kMktimeCases[i], t));
    }
    if (ours_mk.wire.compare(0, expected.size(), expected) != 0)
      throw std::runtime_error("the cost fixture's mktime results differ from the host calendar's:\n" + ours_mk.wire +
                               "expected:\n" + expected);

    Table t;
    t.Header();
    t.Section("Flash bytes");
    t.Row("total", ours_fp.flash, peer_fp.flash);
    for (const char* m : bench::kModules) {
      const auto a = ours_fp.flash_by_module.find(m), b = peer_fp.flash_by_module.find(m);
      t.Row(std::string("  ") + (std::string(m) == "C library" ? "C library and support library" : m),
            a == ours_fp.flash_by_module.end() ? 0.0 : a->second, b == peer_fp.flash_by_module.end() ? 0.0 : b->second);
    }
    t.Section("RAM bytes");
    t.Row("static data (.data, .bss)", ours_fp.static_ram, peer_fp.static_ram);
    t.Row("stack high-water mark", ours.stack, peer.stack);
    t.Section("Instructions");
    t.Row("reset to parking", static_cast<double>(ours.instructions), static_cast<double>(peer.instructions));
    t.Row(std::string("  in the clock waits (") + bench::kClockWaitFunction + ")",
          static_cast<double>(ours.clock_wait), static_cast<double>(peer.clock_wait));
    t.Row("  outside the clock waits", static_cast<double>(ours.instructions - ours.clock_wait),
          static_cast<double>(peer.instructions - peer.clock_wait));
    t.Row("conversion 1 (0x5E59551F)", At(ours.conversions, 0), At(peer.conversions, 0));
    t.Row("conversion 2 (0x5E595520)", At(ours.conversions, 1), At(peer.conversions, 1));
    // The console's four calls: caption, date line, caption, date line.
    t.Row("date line 1 (format and output)", At(ours.prints, 1), At(peer.prints, 1));
    t.Row("date line 2 (format and output)", At(ours.prints, 3), At(peer.prints, 3));
    t.Row("mktime, tm_mday 1,000,000", At(ours_mk.costs, 0), At(peer_mk.costs, 0),
          "walk passes: " + std::to_string(passes[0]));
    t.Row("mktime, tm_mday -1,000,000", At(ours_mk.costs, 1), At(peer_mk.costs, 1),
          "walk passes: " + std::to_string(passes[1]));
    if (skip_worst) {
      t.Row("mktime, tm_mday 2147483647 (worst case)", std::nullopt, std::nullopt, "skipped");
    } else {
      t.Row("mktime, tm_mday 2147483647 (worst case)", At(ours_mk.costs, 2), At(peer_mk.costs, 2),
            "walk passes: " + std::to_string(passes[2]));
    }

    // The goals, beside what the image measures now.
    std::printf("\n%-40s %8s %8s %8s\n", "Goals of the image", "measured", "goal", "reached");
    const auto goal = [](const bench::Goal& g, std::uint64_t measured) {
      std::printf("  %-38s %8" PRIu64 " %8" PRIu64 " %8" PRIu64 "  %s%s\n", g.what, measured, g.goal, g.reached,
                  measured <= g.goal ? "pass" : "short",
                  measured > g.reached ? "  (above the reached figure: a regression)" : "");
    };
    goal(bench::kFlashGoal, ours_fp.flash);
    goal(bench::kInstructionGoal, ours.instructions - ours.clock_wait);
    goal(bench::kStackGoal, ours.stack);
    return cmdline::FinishOutput("fwbench", 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fwbench: %s\n", e.what());
    return 1;
  }
}
