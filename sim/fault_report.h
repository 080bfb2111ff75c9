// What a run that ends in a fault handler or locked up tells of its
// faults: the faults raised in order (each with the instruction that
// raised it, the exception it was raised in and the one it entered, or
// lock-up) and the frame each entry stacked, kept by the board as they
// happen; and the fault status registers decoded into words.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/core/core.h"
#include "sim/unicorn_engine.h"

namespace sim {

// The basic frame an exception entry stacked.
struct StackedFrame {
  std::uint32_t address = 0;  // where it lies (on the main or the process stack)
  bool process = false;
  std::uint32_t r[4] = {}, r12 = 0, lr = 0, pc = 0, xpsr = 0;
};

struct FaultEvent {
  std::string what;       // "precise data bus error", "undefined instruction", ...
  bool imprecise = false;  // a buffered write's bus error, taken later
  std::uint32_t pc = 0;   // the instruction that raised it
  std::optional<std::uint32_t> address;  // the data address of a bus error or access violation
  unsigned raised_in = 0;  // the exception active at the time (0: thread mode)
  unsigned handler = 0;    // the exception its own handler would be
  std::optional<unsigned> entered;  // the exception it was taken as; empty: not yet, or lock-up
  bool locked_up = false;
  std::optional<StackedFrame> frame;  // the frame the entry stacked
};

// The faults of a run, in order; the last kMaxEvents.
class FaultLog {
 public:
  static constexpr std::size_t kMaxEvents = 8;
  void Reset() { events_.clear(); }
  void Raised(core::Fault fault, std::uint32_t pc, std::uint32_t address, unsigned raised_in);
  void RaisedImprecise(std::uint32_t pc, std::uint32_t address, unsigned raised_in);
  // The core entered exception n with `frame`: the last fault not yet taken, if n is a fault's.
  void Entered(unsigned n, const StackedFrame& frame);
  void LockedUp();
  const std::vector<FaultEvent>& events() const { return events_; }

 private:
  void Add(FaultEvent e);
  std::vector<FaultEvent> events_;
};

// The frame of the exception just entered, by the EXC_RETURN in lr.
StackedFrame ReadFrame(const uc::Engine& engine);

// The fault status registers as the run left them.
struct FaultStatus {
  std::uint32_t cfsr = 0, hfsr = 0, mmfar = 0, bfar = 0;
};
// "BusFault: PRECISERR, BFARVALID" for each part of CFSR with bits set, joined by "; ".
std::string DecodeCfsr(std::uint32_t cfsr);
// "FORCED" and kin, joined by ", "; empty when clear.
std::string DecodeHfsr(std::uint32_t hfsr);

// What the report says of the faults. `describe` gives a pc's place
// ("main+0x12"), `disassemble` the instruction there ("ldr r1, [r0]").
struct FaultSummary {
  std::string cause;                // "precise data bus error at 0x30000000"
  std::optional<std::uint32_t> pc;  // the instruction that raised it
  std::string instruction;          // its text
  std::string where;                // its place
  bool imprecise = false;
  std::optional<StackedFrame> frame;  // the last fault entry's
  std::string frame_where;            // the place of the frame's pc
  std::vector<std::string> chain;     // each fault and where it went, when it escalated or there were more
  FaultStatus status;
};
FaultSummary Summarize(const FaultLog& log, const FaultStatus& status,
                       const std::function<std::string(std::uint32_t)>& describe,
                       const std::function<std::string(std::uint32_t)>& disassemble);
// The report's lines, each without its indent.
std::vector<std::string> FaultLines(const FaultSummary& s);

// Whether exception n is a fault's handler (HardFault, MemManage, BusFault, UsageFault).
constexpr bool IsFaultHandler(unsigned n) { return n >= core::exc::kHardFault && n <= core::exc::kUsageFault; }

}  // namespace sim
