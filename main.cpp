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
constexpr const char kFirstCaption[] = "First test";
constexpr const char kSecondCaption[] = "Second test";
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

  // gmtime's record is overwritten by the next conversion: each date is
  // printed before the next conversion starts.
  fwtime::time_t rawtime = kStartTime;
  UARTprintf(kFirstCaption);
  PrintDate(fwtime::gmtime(&rawtime));
  rawtime += kTimeStep;
  UARTprintf(kSecondCaption);
  PrintDate(fwtime::gmtime(&rawtime));
  return 0;
}
