// The functions of the image that the board watches as they run: main
// entered and the address it returns to (a run that parks after main
// returned ended as the image means to), and the clock calls and ROM calls
// recorded (when asked) and traced.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/call_trace.h"
#include "sim/block_counter.h"
#include "sim/loaded_image.h"
#include "sim/unicorn_engine.h"

namespace sim {

class WatchedCalls {
 public:
  using TraceLine = std::function<void(const std::string&)>;
  WatchedCalls(uc::Engine& engine, BlockCounter& counter, const LoadedImage& image, bool record, const TraceLine& trace)
      : engine_(engine), counter_(counter), image_(image), record_(record), trace_(trace) {}

  void Reset();
  // The instruction at pc ran: main's entry and return, the clock calls.
  void Ran(std::uint32_t pc) {
    const Landmarks& at = image_.landmarks();
    if (pc == return_ || pc == at.main || pc == at.clock_set || pc == at.clock_source_set) Watched(pc);
  }
  // A block without hooks on its instructions starts at `begin`.
  void BlockAt(std::uint32_t begin) {
    if (entered_ && !returned_ && return_ == begin) Returned();
  }
  // A call the board saw made (of the ROM's functions).
  void Called(const trace::Call& call);
  void Clear() { calls_.clear(); }

  bool main_entered() const { return entered_; }
  bool main_returned() const { return returned_; }
  const std::vector<trace::Call>& calls() const { return calls_; }

 private:
  void Watched(std::uint32_t pc);
  void Returned();

  uc::Engine& engine_;
  BlockCounter& counter_;
  const LoadedImage& image_;
  bool record_;
  const TraceLine& trace_;
  std::vector<trace::Call> calls_;
  std::optional<std::uint32_t> return_;  // where main returns to
  bool entered_ = false, returned_ = false;
};

}  // namespace sim
