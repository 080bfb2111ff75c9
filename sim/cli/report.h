// Text that the front end prints about a run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"

namespace sim {

// Where it parked, instructions, stack high-water, system clock, UARTs;
// for a run that ended in a fault handler or locked up, the faults.
std::string Report(const Board& board, const Result& result);
// The faults of a run that ended in a fault handler or locked up; none otherwise.
std::optional<FaultSummary> Faults(const Board& board, const Result& result);
// The same of a run not yet ended, as the core is now: the outcome Result
// would give, or none while a debugger holds the core halted.
Result Snapshot(const Board& board, Outcome outcome);
std::string ReportSoFar(const Board& board);
// Core registers, CPACR and the image's static data.
std::string CoreDump(const Board& board);

// What the run cannot tell for want of symbols (a stripped image, say): one
// line for each verdict or output that the options ask for and that the
// symbols cannot give.
struct Asked {
  bool trace = false, profile = false, until = false;
};
std::vector<std::string> VerdictsWithoutSymbols(const SymbolTable& symbols, Asked asked);

}  // namespace sim
