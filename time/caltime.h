// Calendar time: 32-bit time values and broken-down time.
//
// A time value counts seconds from 1900-01-01 00:00:00 in a base zone fixed at
// 21600 s west of UTC. The routines carry the C library's names but live in
// namespace fwtime, so they never meet the host's own; the linkable entry
// points are the extern "C" symbols __mktime32, __localtime32 and __gmtime32.
#pragma once

#include <cstdint>

namespace fwtime {

using __time32_t = std::uint32_t;
using time_t = __time32_t;

// Seconds from 1900-01-01 00:00 in the base zone to the same instant in UTC.
inline constexpr std::int32_t kBaseZoneWest = 21600;
// mktime's failure result; also a valid time that localtime treats as "none".
inline constexpr __time32_t kTimeInvalid = 0xFFFFFFFF;

struct tm {
  std::int32_t tm_sec;    // 0..59 once normalised
  std::int32_t tm_min;    // 0..59
  std::int32_t tm_hour;   // 0..23
  std::int32_t tm_mday;   // 1..length of the month
  std::int32_t tm_mon;    // 0..11, 0 = January
  std::int32_t tm_year;   // years since 1900
  std::int32_t tm_wday;   // 0..6, 0 = Sunday
  std::int32_t tm_yday;   // 0..365, 0 = 1 January
  std::int32_t tm_isdst;  // copy of _tz.daylight
};
static_assert(sizeof(tm) == 36);

struct TZ {
  std::int16_t daylight;  // copied into tm_isdst; no shift is ever applied
  std::int32_t timezone;  // seconds west of UTC
  char tzname[4];
  char dstname[4];
};
static_assert(sizeof(TZ) == 16);

// GCC gives a C-linkage object declared in a namespace no DWARF linkage name,
// so GDB looks for an ELF symbol "fwtime::_tz" and finds none. The asm label
// names the symbol the object has anyway, which puts it in the debug
// information as the linkage name; the symbol and its linkage are unchanged.
// Stringized through a macro so that a build renaming _tz renames it too.
#define FWTIME_STR_(name) #name
#define FWTIME_SYMBOL(name) asm(FWTIME_STR_(name))

extern "C" {
extern TZ _tz FWTIME_SYMBOL(_tz);

// Normalises *tptr in place and returns its time value, or kTimeInvalid when
// a carry would overflow a field.
__time32_t __mktime32(tm* tptr);
// Local time of the zone in _tz; null timer or kTimeInvalid give the preset record.
tm* __localtime32(const __time32_t* timer);
// UTC; null when the value plus _tz.timezone leaves the 32-bit range.
tm* __gmtime32(const __time32_t* timer);
}

inline __time32_t mktime(tm* tptr) { return __mktime32(tptr); }
inline tm* localtime(const __time32_t* timer) { return __localtime32(timer); }
inline tm* gmtime(const __time32_t* timer) { return __gmtime32(timer); }

}  // namespace fwtime
