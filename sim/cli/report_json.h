// The report for machines (fwsim --report-json): the facts of --report as
// one JSON object with stable keys (README, "The report for machines").
// Times are integers of picoseconds, addresses and counts integers; a fact
// the run did not give is null. New facts come as new keys.
#pragma once

#include <string>

#include "sim/board.h"

namespace sim {

// The object, one line, ended by a line feed; `exit_status` is fwsim's.
std::string ReportJson(const Board& board, const Result& result, int exit_status);

}  // namespace sim
