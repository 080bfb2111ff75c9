// The names the board and its front end use for the core's exceptions;
// the rules themselves live in the core model (sim/core).
#pragma once

#include <cstdint>
#include <string>

#include "sim/core/core.h"
#include "sim/core/system_map.h"

namespace sim::exc {

using namespace core::exc;
inline constexpr unsigned kIrqCount = core::kIrqCount;

// "Thread mode" for 0, "IRQ 5" for 21.
inline std::string Name(unsigned number) { return core::ExceptionName(number); }

inline constexpr std::uint32_t kLockupPc = 0xFFFFFFFE;  // where a locked-up core fetches
inline constexpr std::uint32_t kXpsrThumb = core::xpsr::kThumb;

}  // namespace sim::exc
