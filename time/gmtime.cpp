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
  const auto shift = static_cast<std::uint32_t>(tz);  // tz modulo 2^32

  // v + tz must stay within 0..0xFFFFFFFF.
  if (tz > 0 && v > kTimeInvalid - shift) return nullptr;
  if (tz <= 0 && v < 0u - shift) return nullptr;

  const __time32_t gtime = v + shift;
  return __localtime32(&gtime);
}

}  // namespace fwtime
