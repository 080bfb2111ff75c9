// A broken device rule as a plain record, for standard error, the prose
// report and any other report, and what a run is asked to check.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/check/rules.h"
#include "sim/time.h"

namespace sim::check {

struct Finding {
  Rule rule;
  std::uint32_t pc = 0;       // the instruction that broke it
  std::string where;          // pc as function+offset
  std::uint64_t instruction;  // instructions executed, this one included
  Time time = 0;              // simulated time
  std::string detail;         // the values involved
};

// "uninitialised-sram-read at main+0x6, 1.25 us (instruction 9): ..."
std::string Format(const Finding& f);

struct Settings {
  bool enabled = false;
  bool hints = false;  // rules marked hint too (--check=all)
  bool error = false;  // a broken rule gives its own exit status (--check=error)
  std::function<void(const Finding&)> found;  // each finding as it is made
};

// What a run found; empty and unchecked when it was not asked to check.
struct Record {
  bool checked = false;
  std::vector<Finding> findings;  // in the order they happened
  // A rule that is not a hint was broken.
  bool Broken() const {
    for (const Finding& f : findings)
      if (!Info(f.rule).hint) return true;
    return false;
  }
};

}  // namespace sim::check
