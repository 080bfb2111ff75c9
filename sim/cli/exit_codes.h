// The help text of fwsim's exit statuses (the table is sim/outcome.h).
#pragma once

#include <string>

#include "sim/outcome.h"

namespace sim {

// "Exit status:" and a line for each status, for the help text.
std::string ExitStatusHelp();

}  // namespace sim
