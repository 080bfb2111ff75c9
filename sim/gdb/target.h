// What the GDB server needs of the thing it debugs: registers, memory, flash,
// running and stopping, reset. The simulated board implements it; the tests
// and the fuzzer use a small fake.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/gdb/debug_points.h"

namespace sim::gdb {

struct MemoryRegion {
  enum class Kind { Ram, Rom, Flash } kind;
  std::uint32_t start = 0;
  std::uint32_t length = 0;
  std::uint32_t erase_block = 0;  // for Flash
};

struct StopReason {
  enum class Kind {
    Halted,       // a step done, or held at reset
    Breakpoint,   // before the instruction at a breakpoint
    Watchpoint,   // an access hit a watchpoint: at or after the accessing instruction
    Interrupted,  // the client's 0x03
    Parked,       // the image parked: a branch to itself or a sleep that nothing can end
    LockedUp,     // the core locked up (a fault while HardFault or NMI was active)
    Exited,       // the run ended: at its limit, outside the model, or by a kill
  } kind = Kind::Halted;
  BreakKind breakpoint = BreakKind::Software;  // for Breakpoint
  WatchHit watch;                              // for Watchpoint
  int exit_code = 0;                           // for Exited: fwsim's exit status
};

// Free: the client is gone, the run goes on as with no debugger at all (a
// park ends it).
enum class ResumeMode { Continue, Step, Free };

class Target {
 public:
  virtual ~Target() = default;

  // Registers by their number in the target description (target_description.h),
  // little-endian, of the size it gives; nullopt when unavailable.
  virtual std::optional<std::vector<std::uint8_t>> ReadRegister(unsigned number) = 0;
  virtual bool WriteRegister(unsigned number, const std::vector<std::uint8_t>& value) = 0;

  // Reads up to size bytes from address, stopping at the first that cannot be
  // read; empty when the first cannot.
  virtual std::vector<std::uint8_t> ReadMemory(std::uint32_t address, std::uint32_t size) = 0;
  // False when any byte is not writable by the debugger (unmapped, ROM, or
  // flash, which only ProgramFlash writes); then nothing is written.
  virtual bool WriteMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) = 0;
  // Replaces flash from address with bytes, as a probe's flash loader does.
  virtual bool ProgramFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) = 0;
  virtual std::vector<MemoryRegion> MemoryMap() const = 0;

  // Runs until a stop. The first instruction is not checked against the
  // breakpoints (the client resumes from one). `interrupted` is called at
  // least every few milliseconds of host time; when it returns true the
  // target stops with Interrupted.
  virtual StopReason Resume(ResumeMode mode, const DebugPoints& points, const std::function<bool()>& interrupted) = 0;

  // Core and peripherals reset, halted at the reset vector; RAM keeps its contents.
  virtual void Reset() = 0;
  // The text of fwsim's report on the run so far.
  virtual std::string Report() = 0;
};

}  // namespace sim::gdb
