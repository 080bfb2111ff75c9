// Host timings of the calendar and the formatter, each beside the host C
// library doing the same job in the same run, with the ratio ours/C library.
//
// The console is linked with the null platform binding, so a date line costs
// only its formatting and line-end handling. Timings belong here and never in
// tests; the figures vary with the machine, the ratios much less.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "time/caltime.h"
#include "tools/command_line.h"
#include "utils/uartstdio.h"

namespace {

constexpr fwtime::time_t kValue = 0x5E59551F;  // the application's first value
// Our values count from 1900-01-01 in a zone 21600 s west of UTC.
constexpr std::int64_t kUnixOffset = 2208988800 - fwtime::kBaseZoneWest;
constexpr std::time_t kUnixValue = static_cast<std::time_t>(kValue) - kUnixOffset;
constexpr char kDateFormat[] = "%2d-%2d-%4d %2d:%02d\n";

// The record that localtime hands to mktime for the first value (28 February
// as day 59 of January), and one whose day carries a long way.
constexpr fwtime::tm kTypical = {59, 59, 23, 59, 0, 50, 0, 0, 0};
constexpr fwtime::tm kLargeCarry = {0, 0, 0, 1'000'000, 0, 50, 0, 0, 0};

std::tm ToLibc(const fwtime::tm& t) {
  std::tm r{};
  r.tm_sec = t.tm_sec;
  r.tm_min = t.tm_min;
  r.tm_hour = t.tm_hour;
  r.tm_mday = t.tm_mday;
  r.tm_mon = t.tm_mon;
  r.tm_year = t.tm_year;
  return r;
}

void GmtimeOurs(benchmark::State& state) {
  fwtime::time_t v = kValue;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(fwtime::gmtime(&v));
  }
}
void GmtimeLibc(benchmark::State& state) {
  std::time_t v = kUnixValue;
  std::tm out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(gmtime_r(&v, &out));
  }
}
// localtime of the value that gmtime hands it: the same fields.
void LocaltimeOurs(benchmark::State& state) {
  fwtime::time_t v = kValue + fwtime::kBaseZoneWest;
  for (auto _ : state) {
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(fwtime::localtime(&v));
  }
}
void MktimeOurs(benchmark::State& state, const fwtime::tm& in) {
  for (auto _ : state) {
    fwtime::tm t = in;  // mktime normalises in place
    benchmark::DoNotOptimize(t);
    benchmark::DoNotOptimize(fwtime::mktime(&t));
  }
}
void MktimeLibc(benchmark::State& state, const fwtime::tm& in) {
  const std::tm base = ToLibc(in);
  for (auto _ : state) {
    std::tm t = base;
    benchmark::DoNotOptimize(t);
    benchmark::DoNotOptimize(timegm(&t));
  }
}
void DateLineOurs(benchmark::State& state) {
  UARTStdioConfig(0, 115200, 16000000);  // bind the console, or it writes nothing
  int mon = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mon);
    UARTprintf(kDateFormat, mon, 28, 2020, 23, 59);
  }
}
void DateLineLibc(benchmark::State& state) {
  char buf[32];
  int mon = 2;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mon);
    benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, kDateFormat, mon, 28, 2020, 23, 59));
    benchmark::ClobberMemory();
  }
}

// Both sides of a pair must do the same work, or their ratio means nothing.
bool SameResults() {
  bool ok = true;
  auto same = [&](const char* what, const fwtime::tm& a, const std::tm& b) {
    if (a.tm_sec != b.tm_sec || a.tm_min != b.tm_min || a.tm_hour != b.tm_hour || a.tm_mday != b.tm_mday ||
        a.tm_mon != b.tm_mon || a.tm_year != b.tm_year || a.tm_wday != b.tm_wday || a.tm_yday != b.tm_yday) {
      std::fprintf(stderr, "host_bench: %s differs from the C library\n", what);
      ok = false;
    }
  };
  fwtime::time_t v = kValue;
  std::tm g;
  const std::time_t u = kUnixValue;
  gmtime_r(&u, &g);
  same("gmtime", *fwtime::gmtime(&v), g);
  fwtime::time_t lv = kValue + fwtime::kBaseZoneWest;
  same("localtime", *fwtime::localtime(&lv), g);
  for (const fwtime::tm* in : {&kTypical, &kLargeCarry}) {
    fwtime::tm ours = *in;
    std::tm libc = ToLibc(*in);
    fwtime::mktime(&ours);
    timegm(&libc);
    same("mktime", ours, libc);
  }
  return ok;
}

// Keeps each benchmark's time per iteration, for the ratio table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        ns_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
  }
  void PrintRatios(const std::vector<std::pair<std::string, std::string>>& pairs) const {
    std::printf("\n%-26s %-28s %12s %12s %11s\n", "ours", "C library", "ours ns", "C lib ns", "ours/C lib");
    for (const auto& [ours, libc] : pairs) {
      const auto a = ns_.find(ours), b = ns_.find(libc);
      if (a == ns_.end() || b == ns_.end()) continue;  // filtered out
      std::printf("%-26s %-28s %12.1f %12.1f %11.2f\n", ours.c_str(), libc.c_str(), a->second, b->second,
                  a->second / b->second);
    }
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  if (!SameResults()) return 1;

  benchmark::RegisterBenchmark("gmtime/ours", GmtimeOurs);
  benchmark::RegisterBenchmark("gmtime/libc_gmtime_r", GmtimeLibc);
  benchmark::RegisterBenchmark("localtime/ours", LocaltimeOurs);
  benchmark::RegisterBenchmark("mktime_typical/ours", MktimeOurs, kTypical);
  benchmark::RegisterBenchmark("mktime_typical/libc_timegm", MktimeLibc, kTypical);
  benchmark::RegisterBenchmark("mktime_mday_1e6/ours", MktimeOurs, kLargeCarry);
  benchmark::RegisterBenchmark("mktime_mday_1e6/libc_timegm", MktimeLibc, kLargeCarry);
  benchmark::RegisterBenchmark("date_line/ours_UARTprintf", DateLineOurs);
  benchmark::RegisterBenchmark("date_line/libc_snprintf", DateLineLibc);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return cmdline::kExitUsage;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.PrintRatios({
      {"gmtime/ours", "gmtime/libc_gmtime_r"},
      {"localtime/ours", "gmtime/libc_gmtime_r"},
      {"mktime_typical/ours", "mktime_typical/libc_timegm"},
      {"mktime_mday_1e6/ours", "mktime_mday_1e6/libc_timegm"},
      {"date_line/ours_UARTprintf", "date_line/libc_snprintf"},
  });
  return cmdline::FinishOutput("host_bench", 0);
}
