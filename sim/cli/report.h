// Text that the front end prints about a run.
#pragma once

#include <string>

#include "sim/board.h"

namespace sim {

// Where it parked, instructions, stack high-water, system clock, UARTs.
std::string Report(const Board& board, const Result& result);
// The same of a run not yet ended, as the core is now: the outcome Result
// would give, or none while a debugger holds the core halted.
Result Snapshot(const Board& board, Outcome outcome);
std::string ReportSoFar(const Board& board);
// Core registers, CPACR and the image's static data.
std::string CoreDump(const Board& board);

}  // namespace sim
