// The calendar: gmtime, localtime and mktime, with the zone varied, the
// overflow rules and what each failure leaves in the record. Also builds
// beside the host's own <ctime>, whose names it must not take.
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>

#include "time/caltime.h"

namespace fwtime {
// Records print as sec/min/hour/mday/mon/year/wday/yday/isdst.
void PrintTo(const tm& t, std::ostream* os) {
  *os << t.tm_sec << '/' << t.tm_min << '/' << t.tm_hour << '/' << t.tm_mday << '/' << t.tm_mon << '/'
      << t.tm_year << '/' << t.tm_wday << '/' << t.tm_yday << '/' << t.tm_isdst;
}
bool operator==(const tm& a, const tm& b) {
  return a.tm_sec == b.tm_sec && a.tm_min == b.tm_min && a.tm_hour == b.tm_hour && a.tm_mday == b.tm_mday &&
         a.tm_mon == b.tm_mon && a.tm_year == b.tm_year && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday &&
         a.tm_isdst == b.tm_isdst;
}
}  // namespace fwtime

namespace {

using fwtime::tm;
constexpr fwtime::TZ kInitialZone = {-1, 21600, "CST", "DST"};

class Calendar : public ::testing::Test {
 protected:
  void SetUp() override { fwtime::_tz = kInitialZone; }
  void TearDown() override { fwtime::_tz = kInitialZone; }
};

tm Gm(fwtime::time_t v) {
  const tm* r = fwtime::gmtime(&v);
  EXPECT_NE(r, nullptr) << v;
  return r != nullptr ? *r : tm{};
}
tm Local(fwtime::time_t v) { return *fwtime::localtime(&v); }

TEST_F(Calendar, GmtimeOfValues) {
  const struct {
    fwtime::time_t v;
    tm expected;
  } cases[] = {
      {0x5E59551F, {59, 59, 23, 28, 1, 50, 2, 58, -1}},  // 1950-02-28 23:59:59, Tuesday
      {0x5E595520, {0, 0, 0, 1, 2, 50, 3, 59, -1}},      // 1950-03-01, Wednesday
      {0, {0, 0, 6, 1, 0, 0, 1, 0, -1}},                 // 1900-01-01 06:00 UTC, Monday
      {0xFFFFAB9E, {14, 28, 6, 7, 1, 136, 4, 37, -1}},   // the last value it converts
      {2208988800u - 21600, {0, 0, 0, 1, 0, 70, 4, 0, -1}},  // 1970-01-01 UTC, Thursday
      {3155673600u - 21600, {0, 0, 0, 1, 0, 100, 6, 0, -1}},  // 2000-01-01 UTC, Saturday
      {3160771200u - 21600, {0, 0, 0, 29, 1, 100, 2, 59, -1}},  // 2000-02-29, a leap day
  };
  for (const auto& c : cases) EXPECT_EQ(Gm(c.v), c.expected) << c.v;
}

TEST_F(Calendar, GmtimeRangeAndNull) {
  const fwtime::time_t max = 0xFFFFFFFF;
  EXPECT_EQ(fwtime::gmtime(&max), nullptr);
  EXPECT_EQ(*fwtime::gmtime(nullptr), (tm{0, 0, 6, 1, 0, 0, 1, 0, -1}));

  // Past the range the record keeps the previous conversion.
  Gm(0x5E59551F);
  EXPECT_EQ(fwtime::gmtime(&max), nullptr);
  EXPECT_EQ(Local(0xFFFFFFFF).tm_wday, 2);

  // v + timezone == 0xFFFFFFFF: localtime's "no time" preset, the last three
  // fields as the previous call left them.
  Gm(0x5E59551F);
  EXPECT_EQ(Gm(0xFFFFAB9F), (tm{0, 0, 0, 1, 0, 0, 2, 58, -1}));
}

TEST_F(Calendar, GmtimeIsUtcWhateverTheZone) {
  for (std::int32_t zone : {0, -3600, 25200, 21600}) {
    fwtime::_tz.timezone = zone;
    EXPECT_EQ(Gm(0x5E59551F), (tm{59, 59, 23, 28, 1, 50, 2, 58, -1})) << zone;
  }
  fwtime::_tz.timezone = -3600;
  const fwtime::time_t below = 3599, lowest = 3600;
  EXPECT_EQ(fwtime::gmtime(&below), nullptr);
  EXPECT_EQ(Gm(lowest), (tm{0, 0, 7, 1, 0, 0, 1, 0, -1}));

  fwtime::_tz.timezone = 0;  // the preset record, minutes not normalised
  EXPECT_EQ(Gm(0xFFFFFFFF).tm_min, 360);
}

// The range check holds at the extreme zones too (the offsets then wrap).
TEST_F(Calendar, GmtimeRangeCheckAtZoneExtremes) {
  const struct {
    std::int32_t zone;
    fwtime::time_t first_null, first_converted;
  } cases[] = {{INT32_MIN, 0x7FFFFFFF, 0x80000000}, {INT32_MAX, 0x80000001, 0x80000000}};
  for (const auto& c : cases) {
    fwtime::_tz.timezone = c.zone;
    EXPECT_EQ(fwtime::gmtime(&c.first_null), nullptr) << c.zone;
    EXPECT_NE(fwtime::gmtime(&c.first_converted), nullptr) << c.zone;
  }
}

TEST_F(Calendar, LocaltimeOfValues) {
  const struct {
    std::int32_t zone;
    fwtime::time_t v;
    tm expected;
  } cases[] = {
      {21600, 0, {0, 0, 0, 1, 0, 0, 1, 0, -1}},
      {21600, 0x5E59551F, {59, 59, 17, 28, 1, 50, 2, 58, -1}},
      {0, 0x5E59551F, {59, 59, 23, 28, 1, 50, 2, 58, -1}},
      {25200, 0x5E59551F, {59, 59, 16, 28, 1, 50, 2, 58, -1}},
      {21600, 31535999, {59, 59, 23, 31, 11, 0, 1, 364, -1}},
      {21600, 31536000, {0, 0, 0, 1, 0, 1, 2, 0, -1}},
      {21600, 0xFFFFFFFE, {14, 28, 6, 7, 1, 136, 4, 37, -1}},
      {21630, 0, {30, 59, 23, 31, 11, -1, 0, 364, -1}},  // 30 s back into 1899
  };
  for (const auto& c : cases) {
    fwtime::_tz.timezone = c.zone;
    EXPECT_EQ(Local(c.v), c.expected) << c.v << " in zone " << c.zone;
  }
}

TEST_F(Calendar, LocaltimePresetRecord) {
  Local(0x5E59551F);
  EXPECT_EQ(Local(0xFFFFFFFF), (tm{0, 0, 0, 1, 0, 0, 2, 58, -1}));
  EXPECT_EQ(*fwtime::localtime(nullptr), (tm{0, 0, 0, 1, 0, 0, 2, 58, -1}));
  fwtime::_tz.timezone = 25200;
  EXPECT_EQ(Local(0xFFFFFFFF).tm_min, -60);
  fwtime::_tz.timezone = INT32_MIN;  // the offset wraps instead of overflowing
  EXPECT_EQ(Local(0xFFFFFFFF).tm_min, static_cast<std::int32_t>(0x80005460u) / 60);
}

struct MktimeCase {
  tm in;
  fwtime::time_t result;
  tm after;
};

void CheckMktime(const MktimeCase& c) {
  tm t = c.in;
  EXPECT_EQ(fwtime::mktime(&t), c.result) << ::testing::PrintToString(c.in);
  EXPECT_EQ(t, c.after) << ::testing::PrintToString(c.in);
}

TEST_F(Calendar, MktimeNormalises) {
  const MktimeCase cases[] = {
      {{0, 0, 0, 1, 0, 0}, 0, {0, 0, 0, 1, 0, 0, 1, 0, -1}},
      {{0, 0, 0, 1, 0, 70}, 2208988800u, {0, 0, 0, 1, 0, 70, 4, 0, -1}},
      {{60, 59, 23, 28, 1, 50}, 1582934400u, {0, 0, 0, 1, 2, 50, 3, 59, -1}},
      {{0, 0, 0, 29, 1, 120}, 3791923200u, {0, 0, 0, 29, 1, 120, 6, 59, -1}},
      {{0, 0, 0, 29, 1, 100}, 3160771200u, {0, 0, 0, 29, 1, 100, 2, 59, -1}},
      {{0, 0, 0, 29, 1, 0}, 5097600, {0, 0, 0, 1, 2, 0, 4, 59, -1}},
      {{0, 0, 0, 29, 1, 200}, 2021563904u, {0, 0, 0, 1, 2, 200, 1, 59, -1}},
      {{0, 0, 0, 0, 0, 0}, 4294880896u, {0, 0, 0, 31, 11, -1, 0, 364, -1}},
      {{-1, 0, 0, 1, 0, 0}, 0xFFFFFFFF, {59, 59, 23, 31, 11, -1, 0, 364, -1}},
      {{15, 28, 6, 7, 1, 136}, 0xFFFFFFFF, {15, 28, 6, 7, 1, 136, 4, 37, -1}},
      {{16, 28, 6, 7, 1, 136}, 0, {16, 28, 6, 7, 1, 136, 4, 37, -1}},
      {{0, 0, 0, 1, 12, 0}, 31536000, {0, 0, 0, 1, 0, 1, 2, 0, -1}},
      {{0, 0, 0, 1, -1, 1}, 28857600, {0, 0, 0, 1, 11, 0, 6, 334, -1}},
      {{0, 0, 0, 1, 25, 118}, 3789504000u, {0, 0, 0, 1, 1, 120, 6, 31, -1}},
      {{0, 0, 0, 366, 0, 99}, 3155673600u, {0, 0, 0, 1, 0, 100, 6, 0, -1}},
      {{0, 0, 0, -365, 0, 101}, 3155673600u, {0, 0, 0, 1, 0, 100, 6, 0, -1}},
      {{0, 0, 0, 367, 0, 99}, 3155760000u, {0, 0, 0, 2, 0, 100, 0, 1, -1}},
      {{INT32_MIN, 0, 0, 1, 0, 0}, 2147483648u, {52, 45, 20, 13, 11, -69, 2, 346, -1}},
      // Incoming weekday, day of the year and isdst are ignored.
      {{0, 0, 0, 1, 0, 0, 3, 9, 1}, 0, {0, 0, 0, 1, 0, 0, 1, 0, -1}},
  };
  for (const auto& c : cases) CheckMktime(c);
}

// Above tm_year 2147481747 the full year tm_year + 1900 wraps in 32 bits, and
// the leap rule is that of the wrapped year, which differs from the true
// year's: 2147481800 is a leap year (true year 2147483700 is not), 2147481896
// a common one (2147483796 is leap). The walk meets them going forward and back.
TEST_F(Calendar, MktimeLeapRuleOfTheWrappedYear) {
  const MktimeCase cases[] = {
      {{0, 0, 0, 29, 1, 2147481800}, 1817459840u, {0, 0, 0, 29, 1, 2147481800, 5, 59, -1}},
      {{0, 0, 0, 0, 2, 2147481800}, 1817459840u, {0, 0, 0, 29, 1, 2147481800, 5, 59, -1}},
      {{0, 0, 0, 1, 2, 2147481800}, 1817546240u, {0, 0, 0, 1, 2, 2147481800, 6, 60, -1}},
      {{0, 0, 0, 29, 1, 2147481896}, 552022144u, {0, 0, 0, 1, 2, 2147481896, 6, 59, -1}},
      {{0, 0, 0, 0, 2, 2147481896}, 551935744u, {0, 0, 0, 28, 1, 2147481896, 5, 58, -1}},
      // Long walks across the first wrapped year, 2147481748, forward and back.
      {{0, 0, 0, 500000, 0, 2147481000}, 2586845056u, {0, 0, 0, 13, 11, 2147482368, 5, 347, -1}},
      {{1482394115, -596210042, -4631, -1, -1, 2147483646},
       4281957755u,
       {35, 6, 15, 8, 9, 2147482558, 6, 280, -1}},
  };
  for (const auto& c : cases) CheckMktime(c);
}

// A carry that would overflow a field fails; the record keeps what was
// written before the failing check, and the derived fields stay untouched.
TEST_F(Calendar, MktimeOverflow) {
  const MktimeCase cases[] = {
      {{INT32_MAX, INT32_MAX, 0, 1, 0, 0, 7, 8, 9}, 0xFFFFFFFF, {INT32_MAX, INT32_MAX, 0, 1, 0, 0, 7, 8, 9}},
      {{0, 0, 0, 5, 12, INT32_MAX, 7, 8, 9}, 0xFFFFFFFF, {0, 0, 0, 5, 12, INT32_MAX, 7, 8, 9}},
      {{0, 0, 0, 32, 11, INT32_MAX, 7, 8, 9}, 0xFFFFFFFF, {0, 0, 0, 1, 12, INT32_MAX, 7, 8, 9}},
      // Step 2: seconds already carried into the minutes.
      {{60, 59, INT32_MAX, 1, 0, 0, 7, 8, 9}, 0xFFFFFFFF, {0, 60, INT32_MAX, 1, 0, 0, 7, 8, 9}},
      // Step 3: hours into days.
      {{0, 0, 24, INT32_MAX, 0, 0, 7, 8, 9}, 0xFFFFFFFF, {0, 0, 24, INT32_MAX, 0, 0, 7, 8, 9}},
      // A backward step below the smallest year.
      {{0, 0, 0, 0, 0, INT32_MIN, 7, 8, 9}, 0xFFFFFFFF, {0, 0, 0, 31, -1, INT32_MIN, 7, 8, 9}},
      // The largest year still normalises; its count wraps.
      {{0, 0, 0, 1, 0, INT32_MAX}, 4263486592u, {0, 0, 0, 1, 0, INT32_MAX, 1, 0, -1}},
  };
  for (const auto& c : cases) CheckMktime(c);
}

TEST_F(Calendar, MktimeReadsTheZone) {
  fwtime::_tz.daylight = 1;
  fwtime::_tz.timezone = 25200;
  CheckMktime({{0, 0, 0, 1, 0, 0}, 3600, {0, 0, 0, 1, 0, 0, 1, 0, 1}});
  fwtime::_tz.daylight = 0;
  fwtime::_tz.timezone = 0;
  CheckMktime({{0, 0, 0, 1, 0, 0}, 4294945696u, {0, 0, 0, 1, 0, 0, 1, 0, 0}});
  fwtime::_tz.timezone = INT32_MIN;  // the zone shift wraps
  tm t{0, 0, 0, 1, 0, 0};
  EXPECT_EQ(fwtime::mktime(&t), 0x80000000u - 21600u);
}

// Our names live beside the host's: both calendars in one translation unit.
TEST_F(Calendar, AgreesWithTheHostLibraryBesideIt) {
  constexpr std::time_t kUnixOf1900 = -2208988800;
  for (fwtime::time_t v : {0u, 0x5E59551Fu, 0x80000000u, 0xFFFFAB9Eu}) {
    const std::time_t unix_time = kUnixOf1900 + static_cast<std::time_t>(v) + 21600;
    std::tm host{};
    ASSERT_NE(::gmtime_r(&unix_time, &host), nullptr);
    const tm ours = Gm(v);
    EXPECT_EQ((tm{host.tm_sec, host.tm_min, host.tm_hour, host.tm_mday, host.tm_mon, host.tm_year,
                  host.tm_wday, host.tm_yday, -1}),
              ours)
        << v;
    std::tm back = host;
    EXPECT_EQ(static_cast<fwtime::time_t>(::timegm(&back) - kUnixOf1900 - 21600), v);
  }
}

}  // namespace
