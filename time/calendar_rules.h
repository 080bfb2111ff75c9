// Rules of the Gregorian calendar shared by the calendar units.
#pragma once

#include <cstdint>

namespace fwtime::rules {

inline constexpr std::int32_t kSecsPerMin = 60;
inline constexpr std::int32_t kMinsPerHour = 60;
inline constexpr std::int32_t kHoursPerDay = 24;
inline constexpr std::int32_t kMonthsPerYear = 12;
inline constexpr std::uint32_t kSecsPerHour = 3600;
inline constexpr std::uint32_t kSecsPerDay = 86400;
inline constexpr std::int32_t kEpochYear = 1900;  // tm_year 0
inline constexpr std::int32_t kFebruary = 1;

// Leap year of tm_year. The full year is reduced modulo 400 first, which keeps
// the leap rule and cannot overflow for any tm_year.
[[gnu::noinline]] inline bool IsLeap(std::int32_t tm_year) {
  const std::int32_t y = tm_year % 400 + kEpochYear;  // 1501..2299
  return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

}  // namespace fwtime::rules
