// mktime: normalises a broken-down time in place and converts it to a time value.
//
// Carries run from seconds up to months with floor division, each tested
// against overflow of the next field before it is applied. The date walks one
// month per pass. Everything that the calendar lets wrap is computed unsigned.
#include <cstdint>
#include <limits>

#include "time/calendar_rules.h"
#include "time/caltime.h"

namespace fwtime {
namespace {

using namespace rules;

constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kDecember = 11;
constexpr std::int32_t kMarch = 2;
constexpr std::uint32_t kDaysPerYear = 365;
constexpr std::uint32_t kLeapYearsBefore1900 = 460;  // L(1899)

// Days in each month and days before each month, of a common year.
constexpr std::uint32_t mon_len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::uint32_t mon_day[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// floor(v / n) for n > 1: exact for every 32-bit v.
constexpr std::int32_t FloorDiv(std::int32_t v, std::int32_t n) {
  return v / n - (v % n < 0 ? 1 : 0);
}
// v - floor(v / n) * n, in 0..n-1.
constexpr std::int32_t FloorMod(std::int32_t v, std::int32_t n) {
  const std::int32_t r = v % n;
  return r < 0 ? r + n : r;
}
// Would f + adjust leave the signed 32-bit range?
constexpr bool CarryOverflows(std::int32_t f, std::int32_t adjust) {
  return (adjust > 0 && f > kInt32Max - adjust) || (adjust < 0 && f < kInt32Min - adjust);
}
static_assert(FloorDiv(-2147483647 - 1, 60) == -35791395);
static_assert(FloorDiv(-61, 60) == -2 && FloorMod(-61, 60) == 59);

constexpr std::int32_t MonthLength(std::int32_t mon, std::int32_t tm_year) {
  return static_cast<std::int32_t>(mon_len[mon]) + (mon == kFebruary && IsLeap(tm_year) ? 1 : 0);
}

// Leap years from year 1 to year n, truncating division.
constexpr std::uint32_t LeapYearsThrough(std::int32_t n) {
  return static_cast<std::uint32_t>(n / 4) - static_cast<std::uint32_t>(n / 100) +
         static_cast<std::uint32_t>(n / 400);
}
static_assert(LeapYearsThrough(1899) == kLeapYearsBefore1900);

}  // namespace

extern "C" __time32_t __mktime32(tm* tptr) {
  tm& t = *tptr;

  // Seconds into minutes, minutes into hours.
  std::int32_t adjust = FloorDiv(t.tm_sec, kSecsPerMin);
  if (CarryOverflows(t.tm_min, adjust)) return kTimeInvalid;
  t.tm_sec = FloorMod(t.tm_sec, kSecsPerMin);
  t.tm_min += adjust;

  adjust = FloorDiv(t.tm_min, kMinsPerHour);
  if (CarryOverflows(t.tm_hour, adjust)) return kTimeInvalid;
  t.tm_min = FloorMod(t.tm_min, kMinsPerHour);
  t.tm_hour += adjust;

  // Hours into the working day, which reaches tm_mday once the date settles.
  adjust = FloorDiv(t.tm_hour, kHoursPerDay);
  if (CarryOverflows(t.tm_mday, adjust)) return kTimeInvalid;
  t.tm_hour = FloorMod(t.tm_hour, kHoursPerDay);
  std::int32_t day = t.tm_mday + adjust;

  // Months into years, then walk the day into its month, one month a pass.
  std::int32_t mon = t.tm_mon;
  for (;;) {
    adjust = FloorDiv(mon, kMonthsPerYear);
    if (CarryOverflows(t.tm_year, adjust)) {
      t.tm_mday = day;
      return kTimeInvalid;
    }
    mon = FloorMod(mon, kMonthsPerYear);
    t.tm_year += adjust;

    if (day <= 0) {
      --mon;  // -1 stands for December of the year before until the next carry
      day += MonthLength(mon < 0 ? kDecember : mon, t.tm_year);
      t.tm_mon = mon;
      continue;
    }
    const std::int32_t mdays = MonthLength(mon, t.tm_year);
    if (day > mdays) {
      day -= mdays;
      ++mon;  // 12 stands for January of the next year until the next carry
      t.tm_mon = mon;
      continue;
    }
    t.tm_mon = mon;
    t.tm_mday = day;
    break;
  }

  // The settled date: day of the year, days since 1900-01-01, weekday.
  const bool leap = IsLeap(t.tm_year);
  t.tm_yday = static_cast<std::int32_t>(mon_day[t.tm_mon]) + t.tm_mday - 1 +
              (t.tm_mon >= kMarch && leap ? 1 : 0);  // 0..365

  // actual_year - 1 = tm_year + 1899, wrapping like the rest of the count.
  const auto year_before =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(t.tm_year) + (kEpochYear - 1));
  const std::uint32_t days = static_cast<std::uint32_t>(t.tm_year) * kDaysPerYear +
                             LeapYearsThrough(year_before) - kLeapYearsBefore1900 +
                             static_cast<std::uint32_t>(t.tm_yday);

  // 1900-01-01 (day 0) was a Monday: weekday = (days + 1) mod 7, non-negative.
  const std::int32_t rem = FloorMod(static_cast<std::int32_t>(days), 7);
  t.tm_wday = rem == 6 ? 0 : rem + 1;

  std::uint32_t result = days * kSecsPerDay + static_cast<std::uint32_t>(t.tm_hour) * kSecsPerHour +
                         static_cast<std::uint32_t>(t.tm_min) * static_cast<std::uint32_t>(kSecsPerMin) +
                         static_cast<std::uint32_t>(t.tm_sec);
  t.tm_isdst = _tz.daylight;

  // The fields were local time of _tz; the count starts at the base zone's midnight.
  result += static_cast<std::uint32_t>(_tz.timezone) - static_cast<std::uint32_t>(kBaseZoneWest);
  return result;
}

}  // namespace fwtime
