// mktime: normalises a broken-down time in place and converts it to a time value.
//
// Carries run from seconds up to months with floor division, each tested
// against overflow of the next field before it is applied. The date walks one
// month per pass. Everything that the calendar lets wrap is computed unsigned.
#include <cstdint>

#include "time/calendar_rules.h"
#include "time/caltime.h"

namespace fwtime {
namespace {

using namespace rules;

constexpr std::int32_t kDecember = 11;
constexpr std::int32_t kMarch = 2;
constexpr std::uint32_t kDaysPerYear = 365;
constexpr std::uint32_t kLeapYearsBefore1900 = 460;  // L(1899)

// Days in each month and days before each month, of a common year.
constexpr std::uint32_t mon_len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr std::uint32_t mon_day[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

// The carry rule: moves floor(field / unit) into the next field and leaves
// the field in 0..unit-1. Changes nothing and returns false when the next
// field would leave the 32-bit range. One out-of-line copy keeps the image
// small; the fields are named by member, offsets within the record.
[[gnu::noinline]] bool Carry(tm& t, std::int32_t tm::*pField, std::int32_t tm::*pNext, std::int32_t unit) {
  std::int32_t* const field = &(t.*pField);
  std::int32_t* const next = &(t.*pNext);
  std::int32_t adjust = *field / unit;
  std::int32_t rem = *field % unit;
  if (rem < 0) {  // floor, not truncation
    --adjust;
    rem += unit;
  }
  std::int32_t sum;
  if (__builtin_add_overflow(*next, adjust, &sum)) return false;
  *field = rem;
  *next = sum;
  return true;
}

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

  // Seconds into minutes into hours into days. tm_mday holds the working day
  // from here on: every path that leaves the walk below writes it anyway.
  if (!Carry(t, &tm::tm_sec, &tm::tm_min, kSecsPerMin) || !Carry(t, &tm::tm_min, &tm::tm_hour, kMinsPerHour) ||
      !Carry(t, &tm::tm_hour, &tm::tm_mday, kHoursPerDay)) {
    return kTimeInvalid;
  }

  // Months into years, then walk the day into its month, one month a pass.
  // The walk keeps month and day in registers; the record gets them before
  // each carry (so a failed carry leaves them as last written) and at the end.
  std::int32_t mon = t.tm_mon;
  std::int32_t day = t.tm_mday;
  for (;;) {
    if (static_cast<std::uint32_t>(mon) >= kMonthsPerYear) {  // in range, nothing to carry
      t.tm_mon = mon;
      t.tm_mday = day;
      if (!Carry(t, &tm::tm_mon, &tm::tm_year, kMonthsPerYear)) return kTimeInvalid;
      mon = t.tm_mon;
    }
    if (day <= 0) {
      --mon;  // -1 stands for December of the year before until the next carry
      day += MonthLength(mon < 0 ? kDecember : mon, t.tm_year);
      continue;
    }
    const std::int32_t mdays = MonthLength(mon, t.tm_year);
    if (day <= mdays) break;
    day -= mdays;
    ++mon;  // 12 stands for January of the next year until the next carry
  }
  t.tm_mon = mon;
  t.tm_mday = day;

  // The settled date: day of the year, days since 1900-01-01, weekday.
  t.tm_yday = static_cast<std::int32_t>(mon_day[t.tm_mon]) + t.tm_mday - 1 +
              (t.tm_mon >= kMarch && IsLeap(t.tm_year) ? 1 : 0);  // 0..365

  // actual_year - 1 = tm_year + 1899, wrapping like the rest of the count.
  const auto year_before =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(t.tm_year) + (kEpochYear - 1));
  const std::uint32_t days = static_cast<std::uint32_t>(t.tm_year) * kDaysPerYear +
                             LeapYearsThrough(year_before) - kLeapYearsBefore1900 +
                             static_cast<std::uint32_t>(t.tm_yday);

  // 1900-01-01 (day 0) was a Monday: weekday = (days + 1) mod 7, non-negative.
  std::int32_t wday = static_cast<std::int32_t>(days) % 7 + 1;  // -5..7
  if (wday <= 0) wday += 7;
  t.tm_wday = wday == 7 ? 0 : wday;

  std::uint32_t result = days * kSecsPerDay + static_cast<std::uint32_t>(t.tm_hour) * kSecsPerHour +
                         static_cast<std::uint32_t>(t.tm_min) * static_cast<std::uint32_t>(kSecsPerMin) +
                         static_cast<std::uint32_t>(t.tm_sec);
  t.tm_isdst = _tz.daylight;

  // The fields were local time of _tz; the count starts at the base zone's midnight.
  result += static_cast<std::uint32_t>(_tz.timezone) - static_cast<std::uint32_t>(kBaseZoneWest);
  return result;
}

}  // namespace fwtime
