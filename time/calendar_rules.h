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

// Leap year of tm_year: the full year tm_year + 1900 in 32-bit two's
// complement, so above tm_year 2147481747 it is the wrapped year that counts
// (2^32 is a multiple of 4 but not of 100 or 400). Formed unsigned: no signed
// overflow.
[[gnu::noinline]] inline bool IsLeap(std::int32_t tm_year) {
  const auto y = static_cast<std::int32_t>(static_cast<std::uint32_t>(tm_year) + static_cast<std::uint32_t>(kEpochYear));
  // Divisible by 400 is divisible by 100 and by 16 (400 = 16 x 25).
  return (y & 3) == 0 && (y % 100 != 0 || (y & 15) == 0);
}

}  // namespace fwtime::rules
