// Block planning: how the board runs a translated block it meets for the
// first time. Every instruction the board must see as it runs gets a hook
// of its own; the rest are "plain" and counted by the block's sums
// (sim/block_cache.h, sim/block_counter.h).
#pragma once

#include <cstdint>
#include <functional>

#include "sim/block_cache.h"
#include "sim/decoder.h"

namespace sim {

struct PlanContext {
  InstructionCache& insns;
  bool div0_trap = false;  // CCR.DIV_0_TRP: divisions are checked at the instruction
  std::function<bool(std::uint32_t pc)> hooked;  // the instruction has a hook of its own
  std::function<void(std::uint32_t first, std::uint32_t last)> hook;  // gives [first, last] one
  // ROM and the functions the board watches for: an IT there keeps the per-instruction path.
  std::function<bool(std::uint32_t pc)> watched;
};

// The plan of the block [begin, begin + size), whose code is readable;
// hooks the instructions that need one.
BlockInfo PlanBlock(std::uint32_t begin, std::uint32_t size, const PlanContext& context);

}  // namespace sim
