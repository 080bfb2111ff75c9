// The named boundaries of gmtime and localtime: the values where the range
// check, the preset record, the year walk and the month walk change course,
// and the zones under which they are checked. Shared by the sweep and the
// target verifier.
#pragma once

#include <cstdint>
#include <vector>

#include "verify/calendar_oracle.h"

namespace edges {

// 0, 0xFFFFFFFF and the other values of the calendar's edge cases, gmtime's
// range ends under `zone`, and the first second of every month and of the
// last day of every February from 1760 to 2040 with its neighbours, in UTC
// and in the zone's local time.
std::vector<std::uint32_t> Values(oracle::Zone zone);

// The zones the boundaries are checked under (seconds west of UTC).
const std::vector<std::int32_t>& Zones();

}  // namespace edges
