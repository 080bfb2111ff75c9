// The command-line rules that every host program of the project keeps:
// a number is written in decimal, or in hexadecimal after an explicit 0x,
// and lies in the range of what it counts; a usage error prints the parser's
// message and exits with kExitUsage, never with the parser's own codes; a
// standard output that could not be written ends with sysexit::kIoError.
#pragma once

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "tools/exit_status.h"
#include "tools/number.h"

namespace cmdline {

inline constexpr int kExitUsage = sysexit::kUsage;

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
         "  usage error or bad input file: one line on standard error names the option or the file and the reason\n  " +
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
