// The peer: the application's job written the usual way, with the C
// library's gmtime_r and snprintf, for comparison only.
//
// It makes the same platform calls in the same order as the product, prints
// the same captions and date lines, and sends each line feed as carriage
// return and line feed through the ROM's character put (peer_console.cpp).
#include <time.h>

#include <cstdint>

#include "bench/peer/peer_console.h"
#include "bench/peer/peer_setup.h"
#include "platform/platform.h"

namespace {

constexpr std::uint32_t kStartTime = 0x5E59551F;
// Our time values count from 1900-01-01 in a zone 21600 s west of UTC; the
// C library counts from 1970-01-01 UTC.
constexpr time_t kUnixShift = 2208988800 - 21600;
constexpr int kMonthOffset = 1;
constexpr int kYearOffset = 1970;  // the product prints tm_year + 1970 as well
constexpr const char* kCaptions[] = {"First test", "Second test"};
constexpr const char kDateFormat[] = "%2d-%2d-%4d %2d:%02d\n";


}  // namespace

int main() {
  SysCtlClockSet(dev::sysctl::kClockConfig);
  ConfigureUART();

  std::uint32_t rawtime = kStartTime;
  for (const char* caption : kCaptions) {
    ConsolePrintf(caption);
    const time_t unix_time = static_cast<time_t>(rawtime) - kUnixShift;
    struct tm tm_now;
    if (gmtime_r(&unix_time, &tm_now) != nullptr) {
      ConsolePrintf(kDateFormat, tm_now.tm_mon + kMonthOffset, tm_now.tm_mday, tm_now.tm_year + kYearOffset,
                    tm_now.tm_hour, tm_now.tm_min);
    }
    ++rawtime;
  }
  return 0;
}
