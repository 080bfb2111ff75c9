// What the engine's own errors and exceptions mean for the core: the fault,
// exception return or supervisor call that the board hands to the core model.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include <unicorn/unicorn.h>

#include "sim/stops.h"

namespace sim {

// Where the engine was when it raised an exception or ended with an error.
struct EnginePlace {
  std::uint32_t pc = 0;       // the engine's pc
  std::uint32_t last_pc = 0;  // the instruction the board saw begin last
  std::optional<std::uint32_t> fault_address;  // of the access the engine refused
  bool thumb = true;          // EPSR.T as the engine has it
  bool in_handler = false;    // IPSR is not thread mode
  // The pc is where exception entry or return put it, no instruction since:
  // a fetch there that fails is a fetch, never an exception return.
  bool handed = false;
  // The IT state of the instruction at an address, for the faults that keep it.
  std::function<std::uint8_t(std::uint32_t)> it_state_at = [](std::uint32_t) { return std::uint8_t{0}; };
};

// The engine's exception number `intno` from its interrupt hook. Throws
// ModelStop for a number the board does not model.
ExceptionStop StopForEngineException(std::uint32_t intno, const EnginePlace& at);

// The stop for an error the engine ended its run with; nullopt for one that
// is not the core's (the board reports it as the emulator's failure).
std::optional<ExceptionStop> StopForEngineError(uc_err err, const EnginePlace& at);

// The engine's own exception number for a data abort: the access's
// instruction is found from the address, not from the pc.
bool IsEngineDataAbort(std::uint32_t intno);

}  // namespace sim
