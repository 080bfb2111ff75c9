// The console's formatter against the host's snprintf, on random formats from
// the part of the language where both must print the same characters:
// literal text, "%%", "%c" without a width, and "d", "i", "u", "x" and "s"
// with widths with and without the leading "0" that stay inside the
// console's fill limit (at most 14 fill characters). Strings stand at the
// left, space-filled whatever the "0" says, so "%[0]Ws" is compared with
// snprintf's "%-Ws". Line feeds in the output are compared as the console
// puts them on the wire: carriage return, line feed.
//
// Seeded: the same --seed gives the same cases. Each failure is one line on
// stdout that reproduces it; progress goes to stderr.
#include <CLI/CLI.hpp>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "utils/uartstdio.h"
#include "tools/command_line.h"
#include "verify/capture_platform.h"
#include "verify/progress.h"
#include "verify/quote.h"

namespace {

using verify::Quote;

constexpr std::size_t kMaxArgs = 4;
constexpr std::uint32_t kMaxFill = 14;

struct Arg {
  enum Kind { kInt, kUnsigned, kString } kind;
  std::int32_t i = 0;
  std::uint32_t u = 0;
  std::string s;

  static Arg Int(std::int32_t v) { return Arg{kInt, v, 0, {}}; }
  static Arg Unsigned(std::uint32_t v) { return Arg{kUnsigned, 0, v, {}}; }
  static Arg String(std::string v) { return Arg{kString, 0, 0, std::move(v)}; }
};

struct Case {
  std::string console;    // format for UARTprintf
  std::string reference;  // the same for snprintf
  std::vector<Arg> args;
};

// Prints the case through both formatters, with the arguments passed in their
// own types, as a real caller does.
template <class... A>
void Print(const Case& c, std::size_t next, std::string& got, std::string& want, A... a) {
  if constexpr (sizeof...(A) < kMaxArgs) {
    if (next < c.args.size()) {
      const Arg& arg = c.args[next];
      switch (arg.kind) {
        case Arg::kInt:
          return Print(c, next + 1, got, want, a..., arg.i);
        case Arg::kUnsigned:
          return Print(c, next + 1, got, want, a..., arg.u);
        case Arg::kString:
          return Print(c, next + 1, got, want, a..., arg.s.c_str());
      }
    }
  }
  UARTprintf(c.console.c_str(), a...);
  got = capture::Take();
  const int len = std::snprintf(nullptr, 0, c.reference.c_str(), a...);
  std::string buf(static_cast<std::size_t>(len) + 1, '\0');
  std::snprintf(buf.data(), buf.size(), c.reference.c_str(), a...);
  buf.resize(static_cast<std::size_t>(len));
  want = capture::OnTheWire(buf);
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  Case Next() {
    Case c;
    const unsigned pieces = Uniform(1, 6);
    for (unsigned p = 0; p < pieces; ++p) {
      if (Uniform(0, 3) == 0) {
        const std::string lit = Text(0, 6);
        c.console += lit;
        c.reference += lit;
      } else if (c.args.size() < kMaxArgs) {
        Conversion(c);
      }
    }
    return c;
  }

 private:
  unsigned Uniform(unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng_); }
  std::uint32_t Bits() { return static_cast<std::uint32_t>(rng_()); }

  // Printable text without "%", and now and then a line feed.
  std::string Text(unsigned lo, unsigned hi) {
    std::string s(Uniform(lo, hi), ' ');
    for (char& ch : s) {
      const unsigned c = Uniform(0x1F, 0x7E);
      ch = c == 0x1F ? '\n' : c == '%' ? '#' : static_cast<char>(c);
    }
    return s;
  }

  // Zero, small, large and extreme magnitudes alike.
  std::uint32_t Value() {
    switch (Uniform(0, 5)) {
      case 0: return Uniform(0, 20);
      case 1: return 0u - Uniform(0, 20);
      case 2: return Bits() >> Uniform(0, 31);
      case 3: return 0u - (Bits() >> Uniform(0, 31));
      case 4: {
        constexpr std::uint32_t kEdges[] = {0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 9, 10, 99, 100, 999999999,
                                            1000000000, 0xF, 0x10, 0xFFFFFFF, 0x10000000};
        return kEdges[Uniform(0, std::size(kEdges) - 1)];
      }
      default: return Bits();
    }
  }

  // "%", an optional "0", an optional width, the conversion character.
  static std::string Conversion(bool zero, std::uint32_t width, char conv) {
    std::string s = "%";
    if (zero) s += '0';
    if (width != 0) s += std::to_string(width);
    return s + conv;
  }

  void Conversion(Case& c) {
    const bool zero = Uniform(0, 1) == 1;
    switch (Uniform(0, 6)) {
      case 0: {  // "%%"
        c.console += "%%";
        c.reference += "%%";
        return;
      }
      case 1: {  // "%c": low 8 bits, NUL included
        c.console += "%c";
        c.reference += "%c";
        c.args.push_back(Arg::Int(static_cast<std::int32_t>(Value() >> 1)));
        return;
      }
      case 2: {  // "%[0]Ws": left, space-filled, never cut
        const std::uint32_t width = Uniform(0, 1) ? Uniform(0, 30) : 0;
        c.console += Conversion(zero, width, 's');
        c.reference += width != 0 ? "%-" + std::to_string(width) + "s" : "%s";
        std::string text = Text(0, 12);
        if (Uniform(0, 3) == 0) text += "%d";  // a "%" in the argument is just text
        c.args.push_back(Arg::String(std::move(text)));
        return;
      }
      default:
        break;
    }
    // Number fields: the width at most digits + sign + the fill limit.
    static constexpr char kConv[] = {'d', 'i', 'u', 'x'};
    const char conv = kConv[Uniform(0, 3)];
    const std::uint32_t v = Value();
    const bool is_signed = conv == 'd' || conv == 'i';
    const bool neg = is_signed && static_cast<std::int32_t>(v) < 0;
    const std::uint32_t magnitude = neg ? 0u - v : v;
    char digits[16];
    const int len = std::snprintf(digits, sizeof digits, conv == 'x' ? "%" PRIx32 : "%" PRIu32, magnitude);
    const std::uint32_t longest = static_cast<std::uint32_t>(len) + (neg ? 1 : 0) + kMaxFill;
    const std::uint32_t width = Uniform(0, 3) == 0 ? 0 : Uniform(0, longest);
    const std::string conversion = Conversion(zero, width, conv);
    c.console += conversion;
    c.reference += conversion;
    c.args.push_back(is_signed ? Arg::Int(static_cast<std::int32_t>(v)) : Arg::Unsigned(v));
  }

  std::mt19937_64 rng_;
};

std::string Describe(const Case& c) {
  std::string s = "UARTprintf(" + Quote(c.console);
  for (const Arg& a : c.args) {
    if (a.kind == Arg::kString) {
      s += ", " + Quote(a.s);
    } else if (a.kind == Arg::kInt) {
      s += ", " + std::to_string(a.i);
    } else {
      s += ", " + std::to_string(a.u) + "u";
    }
  }
  return s + ")";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Differential test of the console's formatter against snprintf."};
  std::uint64_t seed = 1;
  unsigned cases = 100000;
  app.add_option("--seed", seed, "Seed of the case generator (default 1)")->check(cmdline::Number<std::uint64_t>());
  app.add_option("--cases", cases, "Number of random cases (default 100000)")->check(cmdline::Number<unsigned>(1));
  app.footer(cmdline::ExitStatusFooter("  0   no mismatch\n  1   a mismatch\n"));
  if (const auto status = cmdline::Parse(app, argc, argv)) return *status;

  UARTStdioConfig(0, 115200, 16000000);
  Generator gen(seed);
  unsigned failures = 0;
  std::string got, want;
  verify::Progress progress;
  for (unsigned k = 0; k < cases; ++k) {
    if (k % 1024 == 0 && progress.Due()) {
      progress.Show("verify-format-differential: %u / %u cases (%.1f%%), %u mismatches, %.0f s", k, cases,
                    100.0 * k / cases, failures, progress.Seconds());
    }
    const Case c = gen.Next();
    Print(c, 0, got, want);
    if (got != want) {
      ++failures;
      progress.Done();
      std::printf("FAIL seed %" PRIu64 " case %u: %s gave %s, snprintf(%s) gives %s\n", seed, k, Describe(c).c_str(),
                  Quote(got).c_str(), Quote(c.reference).c_str(), Quote(want).c_str());
    }
  }
  progress.Done();
  std::printf("verify-format-differential: %u cases from seed %" PRIu64 ", %u mismatches, %.1f s on 1 thread\n", cases,
              seed, failures, progress.Seconds());
  return cmdline::FinishOutput("verify-format-differential", failures == 0 ? 0 : 1);
}
