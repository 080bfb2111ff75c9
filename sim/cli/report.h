// Text that the front end prints about a run.
#pragma once

#include <string>

#include "sim/board.h"

namespace sim {

// Where it parked, instructions, stack high-water, system clock, UARTs.
std::string Report(const Board& board, const Result& result);
// Core registers, CPACR and the image's static data.
std::string CoreDump(const Board& board);

}  // namespace sim
