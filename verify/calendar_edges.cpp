#include "verify/calendar_edges.h"

#include <cstdint>
#include <limits>

namespace edges {

std::vector<std::uint32_t> Values(oracle::Zone zone) {
  constexpr std::int64_t kValues = std::int64_t{1} << 32;
  std::vector<std::uint32_t> values = {0,          1,          2,          59,         60,         3599,
                                       3600,       21599,      21600,      86399,      86400,      31535999,
                                       31536000,   0x5E59551F, 0x5E595520, 0xFFFFAB9E, 0xFFFFAB9F, 0xFFFFABA0,
                                       0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000};
  const auto add = [&values](std::int64_t v) {
    if (v >= 0 && v < kValues) values.push_back(static_cast<std::uint32_t>(v));
  };
  // gmtime's range ends under this zone: v + timezone at -1, 0, 1 and at the top.
  for (std::int64_t k = -1; k <= 1; ++k) {
    add(k - zone.timezone);
    add(0xFFFFFFFFll + k - zone.timezone);
  }
  // The first second of every month and of the last day of every February
  // (a leap day or the 28th), and their neighbours, in UTC (gmtime) and in
  // the zone's local time (localtime).
  const std::int64_t local_off = static_cast<std::int32_t>(21600u - static_cast<std::uint32_t>(zone.timezone));
  const auto around = [&](std::int64_t t) {
    for (std::int64_t k = -1; k <= 1; ++k) {
      add(t + k - 21600);
      add(t + k - local_off);
    }
  };
  for (std::int64_t year = -140; year <= 140; ++year) {
    for (int mon = 0; mon < 12; ++mon) around(oracle::DaysFromCivil(year, mon) * 86400);
    around((oracle::DaysFromCivil(year, 2) - 1) * 86400);
  }
  return values;
}

const std::vector<std::int32_t>& Zones() {
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  static const std::vector<std::int32_t> zones = {21600,  0,    -3600,          3600,           25200, 21630, -43200,
                                                  50400, kMin, kMin + 21599, kMin + 21600, kMax};
  return zones;
}

}  // namespace edges
