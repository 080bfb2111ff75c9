// Reference calendar for the verification tools, built on std::chrono's civil
// calendar and 64-bit arithmetic. It shares no code with time/: it derives the
// record that each calendar routine must produce from the calendar's rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace oracle {

// A broken-down time: the nine 32-bit fields in the order of the calendar's tm.
struct Record {
  std::int32_t sec, min, hour, mday, mon, year, wday, yday, isdst;
  bool operator==(const Record&) const = default;
};

struct Zone {
  std::int32_t timezone = 21600;  // seconds west of UTC
  std::int16_t daylight = -1;
};

// "sec/min/hour/mday/mon/year/wday/yday/isdst", the notation of the test tables.
std::string Format(const Record& r);

// Days from 1900-01-01 to the first of month mon (0..11) of tm_year, any year.
std::int64_t DaysFromCivil(std::int64_t tm_year, int mon);

// The fields of the instant t seconds after 1900-01-01 00:00:00 (t may be
// negative), with tm_isdst set to daylight.
Record FieldsOfInstant(std::int64_t t, std::int16_t daylight);

// localtime: timer null is nullopt. prev is what the static record held before
// the call; the preset record keeps its last three fields.
Record Localtime(std::optional<std::uint32_t> timer, Zone zone, const Record& prev);

// gmtime: nullopt when the value plus the zone leaves 0..0xFFFFFFFF.
std::optional<Record> Gmtime(std::optional<std::uint32_t> timer, Zone zone, const Record& prev);

struct Normalised {
  std::uint32_t value;  // 0xFFFFFFFF on failure (or a valid time that equals it)
  bool failed;          // a carry would have overflowed a field
  Record record;        // the record as mktime leaves it, on failure too
};
Normalised Mktime(const Record& in, Zone zone);

}  // namespace oracle
