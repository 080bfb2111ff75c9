// How the host programs read a number from their command line: in
// decimal, or in hexadecimal after an explicit 0x, within the range of what
// it counts. Without CLI11, for the parsers of option values that hold a
// number inside (tcp:PORT, BAUD,8N1).
#pragma once

#include <algorithm>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

namespace cmdline {

// Reads `text` as a number in [min, max] into `out`: "0", "123", "-45" (only
// where min < 0) or "0x1f". Refused: signs on hexadecimal, "+", spaces,
// leading zeros (other tools read "010" as octal 8), and anything out of
// range. Returns the reason when refused, an empty string when read.
template <std::integral T>
std::string ParseNumber(const std::string& text, T min, T max, T& out) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string digits = negative ? text.substr(1) : text;
  const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  const std::string body = hex ? digits.substr(2) : digits;
  const auto is_digit = [hex](char c) {
    return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
  };
  if (body.empty() || !std::all_of(body.begin(), body.end(), is_digit) || (negative && hex))
    return "'" + text + "' is not a number: write it in decimal, or in hexadecimal after 0x";
  if (!hex && body.size() > 1 && body[0] == '0')
    return "'" + text + "' has a leading 0: write it in decimal without it, or in hexadecimal after 0x";
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), magnitude, hex ? 16 : 10);
  const std::string out_of_range = text + " is out of range [" + std::to_string(min) + ", " + std::to_string(max) + "]";
  if (error == std::errc::result_out_of_range || end != body.data() + body.size()) return out_of_range;
  if (!negative) {
    if (std::cmp_less(magnitude, min) || std::cmp_greater(magnitude, max)) return out_of_range;
    out = static_cast<T>(magnitude);
    return {};
  }
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1;
  if (magnitude > kMinMagnitude) return out_of_range;
  const std::int64_t value = magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
  if (std::cmp_less(value, min) || std::cmp_greater(value, max)) return out_of_range;
  out = static_cast<T>(value);
  return {};
}

}  // namespace cmdline
