// localtime: splits a time value into local time of the zone in _tz.
//
// The split itself is plain: seconds, minutes and hours by unsigned division,
// whole years by a walk from 1900, and the rest of the days as a day of
// January. mktime then carries the zone offset and spreads the days over the
// months, and sets the weekday and the day of the year.
#include <cstdint>

#include "time/calendar_rules.h"
#include "time/caltime.h"

namespace fwtime {
namespace {

using namespace rules;

// The one record that localtime and gmtime hand back.
tm local_tm;

constexpr std::uint32_t kMaxDays = (kTimeInvalid - 1) / kSecsPerDay;  // 49710: early 2036
// The year walk never goes beyond 1900 + 136, so of the century years it
// meets only 1900 (common, the first year) and 2000 (leap): after the first
// year every fourth year is a leap year, and each pass needs no division.
static_assert(kMaxDays / 365 < 200);
constexpr std::uint32_t kCommonYear = 365;
constexpr std::uint32_t kLeapYear = 366;
constexpr auto kSpm = static_cast<std::uint32_t>(kSecsPerMin);
constexpr auto kMph = static_cast<std::uint32_t>(kMinsPerHour);
constexpr auto kHpd = static_cast<std::uint32_t>(kHoursPerDay);

// Takes a year of len days off days; when days holds fewer, leaves them as
// they were and returns false.
inline bool TakeYear(std::uint32_t& days, std::uint32_t len) {
  if (__builtin_sub_overflow(days, len, &days)) {
    days += len;
    return false;
  }
  return true;
}

}  // namespace

extern "C" tm* __localtime32(const __time32_t* timer) {
  const std::uint32_t ltime = timer != nullptr ? *timer : 0;

  // Offset of the local zone from the base zone, wrapping like the time value.
  const auto off = static_cast<std::int32_t>(static_cast<std::uint32_t>(kBaseZoneWest) -
                                             static_cast<std::uint32_t>(_tz.timezone));

  // The preset record: the offset as seconds and minutes of 1900-01-01.
  local_tm.tm_sec = off % kSecsPerMin;
  local_tm.tm_min = off / kSecsPerMin;
  local_tm.tm_hour = 0;
  local_tm.tm_mday = 1;
  local_tm.tm_mon = 0;
  local_tm.tm_year = 0;
  if (timer == nullptr || ltime == kTimeInvalid) return &local_tm;

  // Minutes, hours and days by chained division, each remainder a field.
  const std::uint32_t mins = ltime / kSpm;
  const std::uint32_t hours = mins / kMph;
  std::uint32_t days = hours / kHpd;  // 0..kMaxDays
  local_tm.tm_sec += static_cast<std::int32_t>(ltime - mins * kSpm);   // -59..118
  local_tm.tm_min += static_cast<std::int32_t>(mins - hours * kMph);  // |off| / 60 + 59 at most
  local_tm.tm_hour = static_cast<std::int32_t>(hours - days * kHpd);  // 0..23

  // The year walk, one year per pass: each pass takes the year's length off
  // and stops on the borrow, giving the length back. 1900 is a common year;
  // after it every fourth year is a leap year, so the passes are unrolled in
  // fours (1901, 1902 and 1903 common, 1904 leap, ...). year counts the
  // years taken off.
  std::uint32_t year = 0;
  if (TakeYear(days, kCommonYear)) {
    for (;;) {
      ++year;
      if (!TakeYear(days, kCommonYear)) break;
      ++year;
      if (!TakeYear(days, kCommonYear)) break;
      ++year;
      if (!TakeYear(days, kCommonYear)) break;
      ++year;
      if (!TakeYear(days, kLeapYear)) break;
    }
  }
  local_tm.tm_year = static_cast<std::int32_t>(year);        // 0..136
  local_tm.tm_mday = static_cast<std::int32_t>(days) + 1;    // 1..366, as a day of January

  __mktime32(&local_tm);
  return &local_tm;
}

}  // namespace fwtime
