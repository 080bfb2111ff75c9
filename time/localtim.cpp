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

  constexpr auto kSpm = static_cast<std::uint32_t>(kSecsPerMin);
  local_tm.tm_sec += static_cast<std::int32_t>(ltime % kSpm);            // -59..118
  local_tm.tm_min += static_cast<std::int32_t>((ltime / kSpm) % kSpm);   // |off| / 60 + 59 at most
  local_tm.tm_hour = static_cast<std::int32_t>((ltime / kSecsPerHour) % static_cast<std::uint32_t>(kHoursPerDay));
  std::uint32_t days = ltime / kSecsPerDay;  // 0..kMaxDays

  // The year walk, one year per pass. 1900 is a common year; after it every
  // fourth year is a leap year, so the passes are unrolled in fours (1901,
  // 1902 and 1903 common, 1904 leap, ...) and the year is counted on leaving.
  std::uint32_t year = 0;
  if (days >= kCommonYear) {
    days -= kCommonYear;
    for (year = 1;; year += 4) {
      if (days < kCommonYear) break;
      days -= kCommonYear;
      if (days < kCommonYear) {
        year += 1;
        break;
      }
      days -= kCommonYear;
      if (days < kCommonYear) {
        year += 2;
        break;
      }
      days -= kCommonYear;
      if (days < kLeapYear) {
        year += 3;
        break;
      }
      days -= kLeapYear;
    }
  }
  local_tm.tm_year = static_cast<std::int32_t>(year);        // 0..136
  local_tm.tm_mday = static_cast<std::int32_t>(days) + 1;    // 1..366, as a day of January

  __mktime32(&local_tm);
  return &local_tm;
}

}  // namespace fwtime
