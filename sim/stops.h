// What ends the engine's present run, and why: one stop at a time, asked
// for by a hook and handled by the board's run loop, one handler a kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <variant>

#include "sim/board_records.h"
#include "sim/core/core.h"
#include "sim/model_stop.h"

namespace sim {

struct LimitStop {};
struct ResetStop {};
struct InjectStop {
  std::size_t index;
};
struct UntilStop {};
struct ParkStop {};
struct SystemResetStop {};  // AIRCR.SYSRESETREQ
struct RehookStop {};       // CCR.UNALIGN_TRP changed: the access hook comes or goes
struct SleepStop {
  bool wfe;
  std::uint32_t next_pc;
};
// A store-exclusive after the monitor was cleared: it fails without
// storing, `status` gets 1.
struct FailedExclusiveStop {
  unsigned status;
  std::uint32_t next_pc;
};
// What the core model is to do at the stop: a fault of the instruction at
// pc, an svc before pc, a load of the EXC_RETURN value pc into the PC, or
// a pending exception due before pc.
struct ExceptionStop {
  enum class Kind { Fault, Svc, Return, Due } kind;
  std::uint32_t pc = 0;
  core::Fault fault = core::Fault::UndefinedInstruction;
  std::uint32_t address = 0;  // BFAR/MMFAR for data faults
  std::uint8_t it_state = 0;  // of the faulting instruction, inside an IT block
};
struct ModelStopped {
  std::string message;
  std::optional<RomSlot> rom_slot;
};
struct CallbackFailed {
  std::exception_ptr error;
};
struct DebugStop {
  DebugHalt halt;
};
struct ExactRunStop {  // run the block at `begin` with every instruction hooked
  std::uint32_t begin, size;
};
struct ExactDoneStop {};  // that run reached the next block
struct SemihostingStop {  // bkpt 0xAB at pc, served under --semihosting
  std::uint32_t pc;
};
using PendingStop = std::variant<std::monostate, LimitStop, ResetStop, InjectStop, UntilStop, ParkStop,
                                 SystemResetStop, RehookStop, SleepStop, FailedExclusiveStop, ExceptionStop,
                                 ModelStopped, CallbackFailed, DebugStop, ExactRunStop, ExactDoneStop,
                                 SemihostingStop>;


// What the run loop does after a stop: run on (from the engine's pc, or
// from where it stopped: `transparent` when the stop only hooked or
// unhooked a block), or end the run.
struct RunOn {
  bool transparent = false;
  bool from_engine_pc = true;
};
using AfterStop = std::variant<RunOn, Result, DebugHalt>;

}  // namespace sim
