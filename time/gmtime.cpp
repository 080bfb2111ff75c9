// gmtime: UTC fields of a time value.
//
// The value is shifted by _tz.timezone and handed to localtime, which shifts
// it back by the zone and on by the base offset: the zone changes only which
// values pass the range check.
#include <cstdint>

#include "time/caltime.h"

namespace fwtime {

extern "C" tm* __gmtime32(const __time32_t* timer) {
  const std::int32_t tz = _tz.timezone;
  const std::uint32_t v = timer != nullptr ? *timer : 0;

  // v + tz must stay within 0..0xFFFFFFFF: summed in 64 bits, the upper
  // word (the carry and the zone's sign) is zero exactly then.
  const std::int64_t sum = std::int64_t{v} + tz;
  if ((static_cast<std::uint64_t>(sum) >> 32) != 0) return nullptr;

  const auto gtime = static_cast<__time32_t>(sum);
  return __localtime32(&gtime);
}

}  // namespace fwtime
