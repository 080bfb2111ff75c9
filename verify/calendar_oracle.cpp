// Reference calendar: std::chrono's proleptic Gregorian calendar, years beyond
// chrono's range folded onto it by whole 400-year cycles (146097 days, a whole
// number of weeks), the years whose 32-bit full year wraps given the leap rule
// of the wrapped year, and every count in 64 bits.
#include "verify/calendar_oracle.h"

#include <chrono>
#include <cstdio>
#include <limits>

namespace oracle {
namespace {

using namespace std::chrono;

constexpr std::int64_t kBaseOffset = 21600;  // base zone, seconds west of UTC
constexpr std::int64_t kSecsPerDay = 86400;
constexpr std::int64_t kDaysPer400Years = 146097;
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t kNoTime = 0xFFFFFFFF;
constexpr sys_days kDay0 = 1900y / January / 1;
static_assert(kDaysPer400Years % 7 == 0);

constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t n) {
  return a / n - (a % n < 0 ? 1 : 0);
}
constexpr std::int64_t FloorMod(std::int64_t a, std::int64_t n) { return a - FloorDiv(a, n) * n; }
constexpr bool FitsInt32(std::int64_t v) { return v >= kInt32Min && v <= kInt32Max; }
constexpr std::int32_t Wrap32(std::int64_t v) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(v)));
}

struct Civil {
  std::int64_t tm_year;
  std::int32_t mon, mday, wday, yday;
};

Civil CivilFromDays(std::int64_t days) {
  const std::int64_t cycles = FloorDiv(days, kDaysPer400Years);
  const sys_days sd = kDay0 + std::chrono::days(days - cycles * kDaysPer400Years);
  const year_month_day ymd{sd};
  return Civil{
      int(ymd.year()) - 1900 + 400 * cycles,
      static_cast<std::int32_t>(unsigned(ymd.month())) - 1,
      static_cast<std::int32_t>(unsigned(ymd.day())),
      static_cast<std::int32_t>(weekday{sd}.c_encoding()),
      static_cast<std::int32_t>((sd - sys_days{ymd.year() / January / 1}).count()),
  };
}

// Leap years through year n, truncating and flooring: the calendar's own day
// count takes the truncating form of the 32-bit full year, which differs from
// the proleptic count before year 1 and where tm_year + 1899 wraps.
constexpr std::int64_t LeapsTruncating(std::int64_t n) { return n / 4 - n / 100 + n / 400; }
constexpr std::int64_t LeapsFloor(std::int64_t n) {
  return FloorDiv(n, 4) - FloorDiv(n, 100) + FloorDiv(n, 400);
}

// The calendar forms the full year tm_year + 1900 in 32-bit two's complement
// like every other field, and its leap rule applies to that year. From
// tm_year 2147481748 on the sum wraps to tm_year + 1900 - 2^32, and since 2^32
// is a multiple of 4 but not of 100 or 400, those years are leap years or not
// as the years 2^32 earlier are, not as the true years.
// Days are counted on that calendar: proleptic up to the first wrapped year,
// then the proleptic years from 2^32 earlier on, joined end to start.
constexpr std::int64_t kFirstWrappedYear = kInt32Max - 1900 + 1;  // 2147481748
constexpr std::int64_t kYearWrap = std::int64_t{1} << 32;

// Days from 1900-01-01 to the first of month mon of tm_year on that calendar.
std::int64_t DaysOfMonthStart(std::int64_t tm_year, int mon) {
  if (tm_year < kFirstWrappedYear) return DaysFromCivil(tm_year, mon);
  return DaysFromCivil(kFirstWrappedYear, 0) + DaysFromCivil(tm_year - kYearWrap, mon) -
         DaysFromCivil(kFirstWrappedYear - kYearWrap, 0);
}

// The date of a day count on the calendar of DaysOfMonthStart (its wday is
// not that calendar's and goes unused).
Civil CalendarFromDays(std::int64_t days) {
  const std::int64_t join = DaysFromCivil(kFirstWrappedYear, 0);
  if (days < join) return CivilFromDays(days);
  Civil c = CivilFromDays(days - join + DaysFromCivil(kFirstWrappedYear - kYearWrap, 0));
  c.tm_year += kYearWrap;
  return c;
}

}  // namespace

std::string Format(const Record& r) {
  char s[128];
  std::snprintf(s, sizeof s, "%d/%d/%d/%d/%d/%d/%d/%d/%d", r.sec, r.min, r.hour, r.mday, r.mon, r.year,
                r.wday, r.yday, r.isdst);
  return s;
}

std::int64_t DaysFromCivil(std::int64_t tm_year, int mon) {
  const std::int64_t full = tm_year + 1900;
  const std::int64_t r = FloorMod(full, 400);
  const sys_days first = year{static_cast<int>(1600 + r)} / month{static_cast<unsigned>(mon + 1)} / 1;
  return (full - r - 1600) / 400 * kDaysPer400Years + (first - kDay0).count();
}

Record FieldsOfInstant(std::int64_t t, std::int16_t daylight) {
  const std::int64_t days = FloorDiv(t, kSecsPerDay);
  const hh_mm_ss<seconds> hms{seconds{t - days * kSecsPerDay}};
  const Civil c = CivilFromDays(days);
  return Record{static_cast<std::int32_t>(hms.seconds().count()),
                static_cast<std::int32_t>(hms.minutes().count()),
                static_cast<std::int32_t>(hms.hours().count()),
                c.mday,
                c.mon,
                static_cast<std::int32_t>(c.tm_year),
                c.wday,
                c.yday,
                daylight};
}

Record Localtime(std::optional<std::uint32_t> timer, Zone zone, const Record& prev) {
  // The local zone's offset from the base zone, wrapping in 32 bits.
  const std::int32_t off = Wrap32(kBaseOffset - zone.timezone);
  if (!timer || *timer == kNoTime) {
    return Record{off % 60, off / 60, 0, 1, 0, 0, prev.wday, prev.yday, prev.isdst};
  }
  return FieldsOfInstant(static_cast<std::int64_t>(*timer) + off, zone.daylight);
}

std::optional<Record> Gmtime(std::optional<std::uint32_t> timer, Zone zone, const Record& prev) {
  const std::int64_t shifted = static_cast<std::int64_t>(timer.value_or(0)) + zone.timezone;
  if (shifted < 0 || shifted > kNoTime) return std::nullopt;
  return Localtime(static_cast<std::uint32_t>(shifted), zone, prev);
}

Normalised Mktime(const Record& in, Zone zone) {
  Record r = in;
  const auto fail = [&r] { return Normalised{kNoTime, true, r}; };

  // Seconds, minutes and hours: each carry is applied only if the next field
  // stays a 32-bit value.
  std::int64_t carry = FloorDiv(r.sec, 60);
  if (!FitsInt32(r.min + carry)) return fail();
  r.sec = static_cast<std::int32_t>(FloorMod(r.sec, 60));
  r.min = static_cast<std::int32_t>(r.min + carry);

  carry = FloorDiv(r.min, 60);
  if (!FitsInt32(r.hour + carry)) return fail();
  r.min = static_cast<std::int32_t>(FloorMod(r.min, 60));
  r.hour = static_cast<std::int32_t>(r.hour + carry);

  carry = FloorDiv(r.hour, 24);
  if (!FitsInt32(r.mday + carry)) return fail();
  r.hour = static_cast<std::int32_t>(FloorMod(r.hour, 24));
  const std::int64_t day = r.mday + carry;

  // Months into years; then the day counted from the first of that month.
  carry = FloorDiv(r.mon, 12);
  if (!FitsInt32(r.year + carry)) {
    r.mday = static_cast<std::int32_t>(day);
    return fail();
  }
  const std::int64_t days =
      DaysOfMonthStart(r.year + carry, static_cast<int>(FloorMod(r.mon, 12))) + day - 1;
  const Civil c = CalendarFromDays(days);

  // The date lies beyond the 32-bit years: the month walk stops at the first
  // step out of them, the day then counted in the month it has just entered
  // (January after the last year, as month 12; December before the first, as -1).
  if (c.tm_year > kInt32Max) {
    r.year = static_cast<std::int32_t>(kInt32Max);
    r.mon = 12;
    r.mday = static_cast<std::int32_t>(days - DaysOfMonthStart(kInt32Max + 1, 0) + 1);
    return fail();
  }
  if (c.tm_year < kInt32Min) {
    r.year = static_cast<std::int32_t>(kInt32Min);
    r.mon = -1;
    r.mday = static_cast<std::int32_t>(days - DaysFromCivil(kInt32Min - 1, 11) + 1);
    return fail();
  }

  r.year = static_cast<std::int32_t>(c.tm_year);
  r.mon = c.mon;
  r.mday = c.mday;
  r.yday = c.yday;
  // The calendar's day count is a 32-bit value: the proleptic count to 1
  // January of the year, its leap years counted with truncating division of
  // the 32-bit year before, plus the day of the year. The weekday follows.
  const std::int64_t jan1 =
      DaysFromCivil(c.tm_year, 0) - LeapsFloor(c.tm_year + 1899) + LeapsTruncating(Wrap32(c.tm_year + 1899));
  const std::int32_t count = Wrap32(jan1 + c.yday);
  r.wday = static_cast<std::int32_t>(FloorMod(static_cast<std::int64_t>(count) + 1, 7));
  r.isdst = zone.daylight;
  const std::uint64_t value = static_cast<std::uint64_t>(static_cast<std::uint32_t>(count)) * 86400u +
                              static_cast<std::uint64_t>(r.hour) * 3600u +
                              static_cast<std::uint64_t>(r.min) * 60u + static_cast<std::uint64_t>(r.sec) +
                              static_cast<std::uint32_t>(zone.timezone) - static_cast<std::uint32_t>(kBaseOffset);
  return Normalised{static_cast<std::uint32_t>(value), false, r};
}

}  // namespace oracle
