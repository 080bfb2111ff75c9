#include "verify/target_cases.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

#include "verify/calendar_edges.h"
#include "verify/quote.h"

namespace cases {
namespace {

using verify::Quote;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

// Months from January of year 0 of tm_year, for the walk's length.
std::int64_t MonthIndex(std::int64_t year, std::int64_t mon) { return year * 12 + mon; }

// Passes of mktime's month walk for the record, near enough: from the month
// the record names to the month it settles in (or fails in).
std::int64_t WalkMonths(const oracle::Record& in, oracle::Zone zone) {
  const oracle::Normalised out = oracle::Mktime(in, zone);
  const std::int64_t from = MonthIndex(in.year, 0) + in.mon;
  const std::int64_t to = MonthIndex(out.record.year, 0) + out.record.mon;
  return to > from ? to - from : from - to;
}

}  // namespace

std::vector<Conversion> EdgeConversions() {
  std::vector<Conversion> out;
  for (const std::int32_t z : edges::Zones()) {
    const oracle::Zone zone{z, -1};
    for (const bool local : {false, true}) {
      out.push_back({local, zone, std::nullopt});
      for (const std::uint32_t v : edges::Values(zone)) out.push_back({local, zone, v});
    }
  }
  return out;
}

std::string Describe(const Conversion& c) {
  char s[128];
  if (c.timer) {
    std::snprintf(s, sizeof s, "%s(0x%08" PRIx32 ") zone %" PRId32 " daylight %d", c.local ? "localtime" : "gmtime",
                  *c.timer, c.zone.timezone, c.zone.daylight);
  } else {
    std::snprintf(s, sizeof s, "%s(null) zone %" PRId32 " daylight %d", c.local ? "localtime" : "gmtime",
                  c.zone.timezone, c.zone.daylight);
  }
  return s;
}

std::string Describe(const Format& f) {
  std::string s = "(" + Quote(f.format);
  for (const target::FormatArg& a : f.args) s += ", " + (a.is_string ? Quote(a.text) : std::to_string(a.word) + "u");
  return s + ")";
}

Generator::Generator(std::uint64_t seed, std::uint64_t stream) {
  std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                    static_cast<std::uint32_t>(stream), static_cast<std::uint32_t>(stream >> 32)};
  rng_.seed(seq);
}

std::uint32_t Generator::Uniform(std::uint32_t lo, std::uint32_t hi) {
  return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng_);
}

std::int32_t Generator::Field(std::int32_t lo, std::int32_t hi) {
  return std::uniform_int_distribution<std::int32_t>(lo, hi)(rng_);
}

// ---- gmtime and localtime ---------------------------------------------------------

oracle::Zone Generator::RandomZone() {
  oracle::Zone z;
  switch (Uniform(0, 7)) {
    case 0:
    case 1:
    case 2: z.timezone = 21600; break;
    case 3:
    case 4: z.timezone = edges::Zones()[Uniform(0, static_cast<std::uint32_t>(edges::Zones().size() - 1))]; break;
    case 5:
    case 6: z.timezone = Field(-50400, 50400); break;
    default: z.timezone = static_cast<std::int32_t>(Bits()); break;
  }
  z.daylight = Uniform(0, 3) == 0 ? static_cast<std::int16_t>(Field(-32768, 32767)) : std::int16_t{-1};
  return z;
}

Conversion Generator::NextConversion() {
  Conversion c;
  c.local = Uniform(0, 1) == 1;
  c.zone = RandomZone();
  const auto tz = static_cast<std::uint32_t>(c.zone.timezone);
  switch (Uniform(0, 31)) {
    case 0: c.timer = std::nullopt; break;
    case 1: c.timer = 0xFFFFFFFFu - Uniform(0, 2); break;
    case 2: c.timer = 0u - tz + Uniform(0, 2) - 1; break;           // gmtime's lower range end
    case 3: c.timer = 0xFFFFFFFFu - tz + Uniform(0, 2) - 1; break;  // and the upper
    default: c.timer = Bits(); break;
  }
  return c;
}

// ---- mktime ---------------------------------------------------------------------------

oracle::Record Generator::NextRecord(oracle::Zone* zone) {
  for (;;) {
    *zone = RandomZone();
    // A field: normal, a little out of range, far out, anything, or an extreme.
    const auto field = [this](std::int32_t lo, std::int32_t hi, std::int32_t near, std::int32_t far) -> std::int32_t {
      switch (Uniform(0, 19)) {
        case 0:
        case 1:
        case 2:
        case 3: return Field(-near, near);
        case 4:
        case 5: return Field(-far, far);
        case 6:
        case 7: return static_cast<std::int32_t>(Bits());
        case 8: return kMax - Field(0, 3);
        case 9: return kMin + Field(0, 3);
        default: return Field(lo, hi);
      }
    };
    oracle::Record r{};
    // "far" keeps the month walk it causes to a few thousand passes.
    r.sec = field(0, 59, 200, 100'000'000);
    r.min = field(0, 59, 200, 1'000'000);
    r.hour = field(0, 23, 100, 100'000);
    r.mday = field(1, 31, 1000, 100'000);
    r.mon = field(0, 11, 40, 100'000);
    r.year = field(-200, 300, 3000, 1'000'000);
    // mktime never reads these; junk in them must not matter.
    r.wday = static_cast<std::int32_t>(Bits());
    r.yday = static_cast<std::int32_t>(Bits());
    r.isdst = static_cast<std::int32_t>(Bits());

    // One time in four, the overflow state of one carry: the next field at
    // its limit and the carry pushing it over (or just not).
    if (Uniform(0, 3) == 0) {
      const bool up = Uniform(0, 1) == 1;
      const std::int32_t edge = up ? kMax - Field(0, 2) : kMin + Field(0, 2);
      const std::int32_t push = up ? Field(0, kMax) : Field(kMin, 0);
      switch (Uniform(0, 4)) {
        case 0: r.min = edge; r.sec = push; break;
        case 1: r.hour = edge; r.min = push; break;
        case 2: r.mday = edge; r.hour = push; break;
        case 3: r.year = edge; r.mon = push; break;
        default:  // the walk itself carries the year over
          r.year = up ? kMax - Field(0, 200) : kMin + Field(0, 200);
          r.mday = up ? Field(0, kMax) : Field(kMin, 0);
          break;
      }
    }
    // Long walks (an extreme minute or hour is one) cost hundreds of
    // thousands of instructions: one in kLongWalkShare of them is kept.
    const std::int64_t walk = WalkMonths(r, *zone);
    if (walk <= kLongWalkMonths || (walk <= kMaxWalkMonths && Uniform(1, kLongWalkShare) == 1)) return r;
  }
}

// ---- Formats ----------------------------------------------------------------------------

std::uint32_t Generator::Value() {
  switch (Uniform(0, 5)) {
    case 0: return Uniform(0, 20);
    case 1: return 0u - Uniform(0, 20);
    case 2: return Bits() >> Uniform(0, 31);
    case 3: return 0u - (Bits() >> Uniform(0, 31));
    case 4: {
      constexpr std::uint32_t kEdges[] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 9,   10,        99,
                                          100,        999999999,  1000000000, 0xF, 0x10,      0xFFFFFFF,
                                          0x10000000, 4294967295, 1234567890, 0,   0xDEADBEEF};
      return kEdges[Uniform(0, std::size(kEdges) - 1)];
    }
    default: return Bits();
  }
}

// Text without "%": printable, now and then a line feed, and (for our
// console) any other byte but NUL, the high ones included.
std::string Generator::Text(unsigned lo, unsigned hi, bool high_bytes) {
  std::string s(Uniform(lo, hi), ' ');
  for (char& ch : s) {
    unsigned c = Uniform(0x1F, 0x7E);
    if (high_bytes && Uniform(0, 15) == 0) c = Uniform(1, 0xFF);
    if (c == 0x1F) c = '\n';
    if (c == '%') c = '#';
    ch = static_cast<char>(c);
  }
  return s;
}

Format Generator::NextFormat() {
  Format f;
  const unsigned pieces = Uniform(1, 8);
  for (unsigned p = 0; p < pieces; ++p) {
    if (Uniform(0, 3) == 0) {
      f.format += Text(0, 8, true);
      continue;
    }
    if (f.args.size() >= kMaxArgs) continue;
    // "%", the width digits (a leading "0" chooses zero fill), the character.
    std::string width;
    switch (Uniform(0, 7)) {
      case 0:
      case 1:
      case 2: break;
      case 3: width = std::to_string(Uniform(1, 9)); break;
      case 4: width = std::to_string(Uniform(10, 30)); break;
      case 5: width = "0" + std::to_string(Uniform(0, 30)); break;
      case 6: width = std::string(Uniform(1, 4), '0') + std::to_string(Uniform(0, 20)); break;
      default: width = std::to_string(Uniform(31, 0xFFFFFFFF)) + std::to_string(Uniform(0, 9999)); break;  // wraps
    }
    static constexpr char kNumbers[] = {'d', 'i', 'u', 'x', 'X', 'p'};
    static constexpr char kUnsupported[] = {'-', '+', ' ', '#', '.', '*', 'l', 'h', 'q', 'z', 'f', 'e',
                                            'g', 'o', 'n', 'L', 'j', 'D', 'S', 'C', '\n', '\x80', '\xff'};
    switch (Uniform(0, 11)) {
      case 0:
        f.format += "%" + width + "%";
        break;
      case 1:
        f.format += "%" + width + "c";
        f.args.push_back({false, Value(), {}});
        break;
      case 2:
      case 3: {  // strings: fill is spaces, one write each, so the width stays small
        const std::string w = width.size() > 3 ? std::to_string(Uniform(0, 40)) : width;
        f.format += "%" + w + "s";
        std::string text = Text(0, 16, true);
        if (Uniform(0, 3) == 0) text += "%d";  // a "%" in the argument is just text
        f.args.push_back({true, 0, text});
        break;
      }
      case 4:
        f.format += "%" + width + kUnsupported[Uniform(0, std::size(kUnsupported) - 1)];
        break;
      default:
        f.format += "%" + width + kNumbers[Uniform(0, std::size(kNumbers) - 1)];
        f.args.push_back({false, Value(), {}});
        break;
    }
  }
  // Now and then a "%" (with or without width) right before the terminator.
  if (Uniform(0, 15) == 0) f.format += Uniform(0, 1) ? "%" : "%0" + std::to_string(Uniform(0, 99));
  return f;
}

Format Generator::NextStandardFormat() {
  Format f;
  const unsigned pieces = Uniform(1, 6);
  for (unsigned p = 0; p < pieces; ++p) {
    if (Uniform(0, 3) == 0) {
      f.format += Text(0, 8, false);
      continue;
    }
    if (f.args.size() >= kMaxArgs) continue;
    const bool left = Uniform(0, 3) == 0;
    const std::string width = Uniform(0, 2) == 0 ? "" : std::to_string(Uniform(1, 24));
    switch (Uniform(0, 7)) {
      case 0:
        f.format += "%%";
        break;
      case 1:
        f.format += "%" + std::string(left ? "-" : "") + width + "c";
        f.args.push_back({false, Uniform(1, 0xFF), {}});  // NUL would end the line early
        break;
      case 2:
        f.format += "%" + std::string(left ? "-" : "") + width + "s";
        f.args.push_back({true, 0, Text(0, 16, false)});
        break;
      default: {
        static constexpr char kNumbers[] = {'d', 'i', 'u', 'x'};
        const bool zero = !left && Uniform(0, 2) == 0;
        f.format += "%" + std::string(left ? "-" : "") + (zero ? "0" : "") + width +
                    kNumbers[Uniform(0, std::size(kNumbers) - 1)];
        f.args.push_back({false, Value(), {}});
        break;
      }
    }
  }
  return f;
}

}  // namespace cases
