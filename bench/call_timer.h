// Instructions of each call of one function from one caller, on a board run.
//
// Cheap enough for walks of billions of instructions: it hooks only the
// callee's first instruction and the caller's own code, and reads the board's
// instruction count before the call's first instruction and before the one it
// returns to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"

namespace bench {

class CallTimer {
 public:
  CallTimer(sim::Board& board, const std::string& callee, const std::string& caller);
  CallTimer(const CallTimer&) = delete;
  CallTimer& operator=(const CallTimer&) = delete;

  // Instructions from the callee's first instruction to its return, each call.
  const std::vector<std::uint64_t>& costs() const { return costs_; }

 private:
  void OnEntry();
  void OnCaller(std::uint64_t address);

  sim::Board& board_;
  std::uint32_t entry_ = 0, caller_begin_ = 0, caller_end_ = 0;
  std::optional<std::uint32_t> pending_return_;  // empty: no call open
  std::uint64_t start_ = 0;
  std::vector<std::uint64_t> costs_;
  sim::uc::Hook entry_hook_, caller_hook_;
};

}  // namespace bench
