// Exceptions handed from the board to the core model and back to the
// engine: faults, supervisor calls, exception returns and due exceptions
// taken (with their cycles, the stack's low-water mark and the local
// monitor cleared), requested injections made pending, sleep until a
// wake-up, and a write the bus refused turned into an imprecise BusFault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "sim/block_counter.h"
#include "sim/core/core.h"
#include "sim/core_checks.h"
#include "sim/loaded_image.h"
#include "sim/requests.h"
#include "sim/stops.h"
#include "sim/time.h"
#include "sim/timekeeper.h"
#include "sim/unicorn_engine.h"

namespace sim {

class ExceptionHandOff {
 public:
  using TraceLine = std::function<void(const std::string&)>;
  struct Parts {
    uc::Engine& engine;
    core::Core& core;
    BlockCounter& counter;
    CoreChecks& checks;
    Timekeeper& time;
    const CoreClock& clock;
    Requests& requests;
    const LoadedImage& image;
  };
  // `clear_engine_monitor` clears the engine's own exclusive monitor, with
  // the board's hooks told to ignore the code that does it.
  ExceptionHandOff(Parts parts, const TraceLine& trace, std::function<void()> clear_engine_monitor)
      : p_(parts), trace_(trace), clear_engine_monitor_(std::move(clear_engine_monitor)) {}

  // Hands the stop to the core model; false when the core locks up.
  bool Take(const ExceptionStop& stop);
  // wfi and wfe: asleep until the core model says it woke; false when
  // nothing can ever wake the core.
  bool Sleep(const SleepStop& stop);
  // Makes injection `index` pending and takes it when it can be; false when the core locks up.
  bool Inject(std::size_t index, std::uint32_t pc);
  // A write the bus refused: true when the write buffer makes it an
  // imprecise BusFault, pending from the next instruction on; false when
  // it is not buffered (ACTLR.DISDEFWBUF) and the caller faults precisely.
  bool WriteFault(std::uint32_t address, const std::string& why);
  // The pc is the one the last entry or return put there, and no
  // instruction has run since.
  bool Handed(std::uint32_t pc) const { return handed_ == std::pair{pc, p_.counter.count()}; }

 private:
  void Pend(std::size_t index, std::uint32_t pc);
  std::optional<std::size_t> NextInjectionAsleep();
  void Trace(const std::string& line) const {
    if (trace_) trace_(line);
  }
  unsigned active_exception() const { return p_.engine.Reg(UC_ARM_REG_IPSR) & 0x1FFu; }

  Parts p_;
  const TraceLine& trace_;
  std::function<void()> clear_engine_monitor_;
  std::optional<std::pair<std::uint32_t, std::uint64_t>> handed_;  // the pc and the count then
};

}  // namespace sim
