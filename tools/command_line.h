// The command-line rules that every host program of the project keeps:
// a number is written in decimal, or in hexadecimal after an explicit 0x,
// and lies in the range of what it counts; a usage error prints the parser's
// message and exits with kExitUsage, never with the parser's own codes; a
// standard output that could not be written ends with sysexit::kIoError.
#pragma once

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "tools/exit_status.h"

namespace cmdline {

inline constexpr int kExitUsage = sysexit::kUsage;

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

// A CLI11 check that holds an option's value to ParseNumber's rules and
// hands it on in decimal, so CLI11's own conversion reads what was checked.
template <std::integral T>
CLI::Validator Number(T min = std::numeric_limits<T>::min(), T max = std::numeric_limits<T>::max()) {
  return CLI::Validator(
      [min, max](std::string& text) {
        T value{};
        std::string why = ParseNumber(text, min, max, value);
        if (why.empty()) text = std::to_string(value);
        return why;
      },
      "in [" + std::to_string(min) + ", " + std::to_string(max) + "]");
}

// Parses the command line. Returns the exit status when the program should
// end at once: 0 after --help, kExitUsage after a usage error (its message
// printed on standard error); nullopt when the program goes on.
inline std::optional<int> Parse(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return e.get_exit_code() == 0 ? status : kExitUsage;
  }
  return std::nullopt;
}

// The help's closing lines: "Exit status:", the program's own statuses
// (`own`, a "  N   meaning\n" line each), then the two every program shares.
inline std::string ExitStatusFooter(const std::string& own) {
  return "Exit status:\n" + own + "  " + std::to_string(sysexit::kUsage) +
         "  usage error: one line on standard error names the option and the reason\n  " +
         std::to_string(sysexit::kIoError) + "  standard output could not be written: one line on standard error says why\n";
}

// The program's exit status once its output is out: `status`, or
// sysexit::kIoError, with one line on standard error, when standard output
// (flushed here) could not be written, so lost results never pass for a run
// that went well.
inline int FinishOutput(const char* program, int status) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  const int error = errno;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program, std::strerror(error));
  return sysexit::kIoError;
}

}  // namespace cmdline
