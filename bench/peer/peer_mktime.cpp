// Peer cost fixture: the C library's mktime on the records of the product's
// cost fixture (bench/fixture/mktime_cost.cpp), each result printed. Time
// zone: none set, so the C library works in UTC.
#include <time.h>

#include <climits>
#include <cstdint>

#include "bench/peer/peer_console.h"
#include "bench/peer/peer_setup.h"
#include "platform/platform.h"

namespace {

struct Fields {
  int sec, min, hour, mday, mon, year;
};
constexpr Fields kCases[] = {
    {0, 0, 0, 1'000'000, 0, 50},
    {0, 0, 0, -1'000'000, 0, 50},
    {0, 0, 0, INT_MAX, 0, 0},
};


}  // namespace

int main() {
  ConfigureUART();
  for (const Fields& c : kCases) {
    struct tm t = {};
    t.tm_sec = c.sec;
    t.tm_min = c.min;
    t.tm_hour = c.hour;
    t.tm_mday = c.mday;
    t.tm_mon = c.mon;
    t.tm_year = c.year;
    const time_t v = mktime(&t);
    // Two pieces: the console's line buffer holds 31 characters.
    ConsolePrintf("%lld %d %d %d ", static_cast<long long>(v), t.tm_sec, t.tm_min, t.tm_hour);
    ConsolePrintf("%d %d %d %d %d\n", t.tm_mday, t.tm_mon, t.tm_year, t.tm_wday, t.tm_yday);
  }
  return 0;
}
