// A write that failed on standard output or an output file (the terminal,
// the waveform): the run ends there, with the message and exit status 74,
// since what it would have written is lost.
#pragma once

#include <stdexcept>

namespace sim {

struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace sim
