/*
 * Turns text into picosecond-based times and back, counts the core cycles to a given time and
 * finds the next scheduled event, all in integer arithmetic so that nothing is lost to rounding in
 * floating point.
 */
#include "sim/time.h"

#include <cctype>

namespace sim {
namespace {

struct Unit {
  std::string_view name;
  Time size;
  unsigned decimals;  // digits after the point down to the picosecond
};
// Largest first: FormatTime takes the first unit that fits and falls back on index 4, the
// picosecond.
constexpr Unit kUnits[] = {{"s", kSecond, 12}, {"ms", kMillisecond, 9}, {"us", kMicrosecond, 6},
                           {"ns", kNanosecond, 3}, {"ps", kPicosecond, 0}};

}  // namespace

std::optional<Time> ParseTime(std::string_view text) {
  std::size_t digits_end = 0;
  while (digits_end < text.size() && (std::isdigit(static_cast<unsigned char>(text[digits_end])) || text[digits_end] == '.'))
    ++digits_end;
  // The unit must follow the number directly: "1.5 ms" leaves " ms", which matches no unit.
  const std::string_view number = text.substr(0, digits_end), unit_name = text.substr(digits_end);
  const Unit* unit = nullptr;
  for (const Unit& u : kUnits)
    if (u.name == unit_name) unit = &u;
  if (unit == nullptr || number.empty()) return std::nullopt;
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  // Digits are needed on both sides of a point: ".5s", "1.s" and "1.2.3s" are refused.
  if (whole.empty() || fraction.find('.') != std::string_view::npos) return std::nullopt;
  if (point != std::string_view::npos && fraction.empty()) return std::nullopt;
  if (fraction.size() > unit->decimals) return std::nullopt;  // finer than a picosecond
  unsigned __int128 value = 0;
  for (char c : whole) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested at each digit, so a long number cannot overflow the 128 bits here or in the
    // multiplication below.
    if (value > kNever) return std::nullopt;
  }
  value *= unit->size;
  Time scale = unit->size;
  for (char c : fraction) {
    // The division is exact, as the digits were limited to unit->decimals. "1.5ms" gives
    // 1,000,000,000 + 5 * 100,000,000 ps.
    scale /= 10;
    value += static_cast<unsigned __int128>(static_cast<unsigned>(c - '0')) * scale;
  }
  if (value >= kNever) return std::nullopt;
  return static_cast<Time>(value);
}

std::string FormatTime(Time t) {
  if (t == 0) return "0 s";
  const Unit* unit = &kUnits[4];
  for (const Unit& u : kUnits) {
    if (t >= u.size) {
      unit = &u;
      break;
    }
  }
  std::string out = std::to_string(t / unit->size);
  Time rest = t % unit->size;
  if (rest != 0) {
    std::string fraction = std::to_string(rest);
    // Restores the leading zeros that to_string drops: 1,050,000 ps has a rest of 50000, padded to
    // "050000" and trimmed to give "1.05 us".
    fraction.insert(0, unit->decimals - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    out += "." + fraction;
  }
  return out + " " + std::string(unit->name);
}

std::uint64_t CoreClock::CyclesUntil(Time t) const {
  if (t <= Now() || hz_ == 0) return 0;
  // The smallest n with start + Periods(segment cycles + n) >= t.
  const Time into = t - start_;
  // Rounds up, in 128 bits because the product can pass 64. At 16 MHz, 100 ns into the segment is
  // 1.6 periods, so 2; with 1 cycle already counted, 1 remains.
  const auto ceil_periods = static_cast<std::uint64_t>(
      (static_cast<unsigned __int128>(into) * hz_ + kSecond - 1) / kSecond);
  return ceil_periods - segment_cycles();
}

Scheduler::Next Scheduler::Earliest() const {
  Next next;
  for (unsigned i = 0; i < at_.size(); ++i) {
    // The strict comparison gives a tie to the source with the lower index.
    if (at_[i] < next.at) next = {at_[i], static_cast<EventSource>(i)};
  }
  return next;
}

}  // namespace sim
