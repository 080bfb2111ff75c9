// The inputs of the target verifier, each stream seeded: the same seed and
// index give the same case on any machine and any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "verify/calendar_oracle.h"
#include "verify/target_driver.h"

namespace cases {

// Most arguments a generated format takes.
inline constexpr std::size_t kMaxArgs = 8;

// One gmtime or localtime call under a zone; no timer is the null pointer.
struct Conversion {
  bool local = false;
  oracle::Zone zone;
  std::optional<std::uint32_t> timer;
};

// Every named boundary (calendar_edges.h) under every zone, both routines, null included.
std::vector<Conversion> EdgeConversions();

struct Format {
  std::string format;
  std::vector<target::FormatArg> args;
};

std::string Describe(const Format& f);
std::string Describe(const Conversion& c);

// A random stream of one kind of case; `stream` tells the kinds and the
// chunks apart, so each chunk of work draws its own cases.
class Generator {
 public:
  Generator(std::uint64_t seed, std::uint64_t stream);

  // Random values and zones, with the range ends of the zone, 0xFFFFFFFF and null now and then.
  Conversion NextConversion();
  // Records with fields anywhere from normal to the 32-bit extremes, and the
  // overflow states of each carry; the month walk each needs stays within
  // kMaxWalkMonths (a record that would walk further is drawn again), and
  // long walks are thinned out (kLongWalkMonths).
  oracle::Record NextRecord(oracle::Zone* zone);
  // The console's whole format language: literal text, every conversion,
  // widths with and without the leading "0" (past the fill limit and past
  // 32 bits too), and what gives "ERROR", with an argument for each
  // conversion that takes one.
  Format NextFormat();
  // The part of the language a C library's printf reads the same way
  // ("d", "i", "u", "x", "c", "s", "%", the "-" and "0" flags and widths),
  // for the peer's vsnprintf.
  Format NextStandardFormat();

  std::uint32_t Uniform(std::uint32_t lo, std::uint32_t hi);
  std::uint32_t Bits() { return static_cast<std::uint32_t>(rng_()); }

 private:
  std::int32_t Field(std::int32_t lo, std::int32_t hi);
  std::uint32_t Value();
  std::string Text(unsigned lo, unsigned hi, bool high_bytes);
  oracle::Zone RandomZone();

  std::mt19937_64 rng_;
};

// Month-walk passes a record may need (a few million instructions), and
// the walks counted as long, of which one in kLongWalkShare is kept.
inline constexpr std::int64_t kMaxWalkMonths = 200'000;
inline constexpr std::int64_t kLongWalkMonths = 10'000;
inline constexpr std::uint32_t kLongWalkShare = 16;

}  // namespace cases
