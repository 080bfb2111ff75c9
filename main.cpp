// The application: clock and console bring-up, then a two-step conversion
// test that prints the date of a fixed time value and of the second after it.
#include <cstdint>

#include "platform/platform.h"
#include "time/caltime.h"
#include "utils/console_setup.h"
#include "utils/uartstdio.h"

namespace {

constexpr fwtime::time_t kStartTime = 0x5E59551F;
constexpr fwtime::time_t kTimeStep = 1;  // seconds
constexpr std::int32_t kMonthOffset = 1;
// The year is printed from 1970, not 1900: the record's 1950 reads as 2020.
constexpr std::int32_t kYearOffset = 1970;
// The two captions, one after the other in one string: the second starts
// after the first's terminator, one add away.
constexpr const char kCaptions[] = "First test\0Second test";
constexpr const char* kFirstCaption = kCaptions;
constexpr const char* kSecondCaption = kCaptions + sizeof "First test";
constexpr const char kDateFormat[] = "%2d-%2d-%4d %2d:%02d\n";

// The date line of one conversion; nothing for a value out of range.
[[gnu::always_inline]] inline void PrintDate(const fwtime::tm* ptm) {
  if (ptm == nullptr) return;
  UARTprintf(kDateFormat, ptm->tm_mon + kMonthOffset, ptm->tm_mday, ptm->tm_year + kYearOffset, ptm->tm_hour,
             ptm->tm_min);
}

}  // namespace

int main() {
  SysCtlClockSet(dev::sysctl::kClockConfig);
  ConfigureUART();

  // Two passes, one conversion each. gmtime's record is overwritten by the
  // next conversion: each date is printed before the next conversion starts.
  fwtime::time_t rawtime = kStartTime;
  for (const char* pcCaption = kFirstCaption;; pcCaption = kSecondCaption) {
    UARTprintf(pcCaption);
    PrintDate(fwtime::gmtime(&rawtime));
    if (pcCaption == kSecondCaption) break;
    rawtime += kTimeStep;
  }
  return 0;
}
