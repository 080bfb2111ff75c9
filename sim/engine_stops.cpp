#include "sim/engine_stops.h"

#include <string>

#include "sim/core/core.h"
#include "sim/memory_map.h"
#include "sim/model_stop.h"

namespace sim {
namespace {

// The engine's own exception numbers that reach the interrupt hook.
constexpr std::uint32_t kCpuUndefined = 1, kCpuSvc = 2, kCpuPrefetchAbort = 3, kCpuDataAbort = 4;
constexpr std::uint32_t kCpuBkpt = 7, kCpuExceptionExit = 8, kCpuNoCoprocessor = 17, kCpuInvalidState = 18;

using K = ExceptionStop::Kind;

ExceptionStop Fault(core::Fault fault, std::uint32_t pc, std::uint32_t address = 0, std::uint8_t it_state = 0) {
  return ExceptionStop{K::Fault, pc, fault, address, it_state};
}

ExceptionStop StopFor(std::uint32_t intno, const EnginePlace& at) {
  const std::uint32_t pc = at.pc;
  switch (intno) {
    case kCpuSvc: return ExceptionStop{K::Svc, pc};
    case kCpuBkpt: return Fault(core::Fault::Breakpoint, pc);
    case kCpuUndefined: return Fault(core::Fault::UndefinedInstruction, pc);
    case kCpuNoCoprocessor: return Fault(core::Fault::NoCoprocessor, pc);
    case kCpuInvalidState: return Fault(core::Fault::InvalidState, pc);
    case kCpuDataAbort: return Fault(core::Fault::PreciseDataBusError, at.last_pc, at.fault_address.value_or(0));
    case kCpuPrefetchAbort:
    case kCpuExceptionExit:
      // A PC of 0xFxxxxxxx that an instruction loaded in handler mode is an
      // exception return (the emulator fetches there and fails); elsewhere,
      // and at a vector or a frame's return address, a fetch that faults:
      // the system and peripheral regions never execute.
      if (pc >= core::exc_return::kPrefix && at.in_handler && !at.handed) return ExceptionStop{K::Return, pc | 1u};
      if (ExecuteNever(pc)) return Fault(core::Fault::InstructionAccess, pc);
      return Fault(core::Fault::InstructionBusError, pc);
    default: throw ModelStop("the core raised its exception " + std::to_string(intno) + ", which the board does not model");
  }
}

}  // namespace

bool IsEngineDataAbort(std::uint32_t intno) { return intno == kCpuDataAbort; }

ExceptionStop StopForEngineException(std::uint32_t intno, const EnginePlace& at) {
  ExceptionStop stop = StopFor(intno, at);
  if (stop.kind == K::Fault) stop.it_state = at.it_state_at(stop.pc);
  return stop;
}

std::optional<ExceptionStop> StopForEngineError(uc_err err, const EnginePlace& at) {
  switch (err) {
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_READ_PROT:
      return Fault(core::Fault::PreciseDataBusError, at.last_pc, at.fault_address.value_or(0), at.it_state_at(at.last_pc));
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT: return Fault(core::Fault::InstructionBusError, at.fault_address.value_or(at.pc));
    case UC_ERR_INSN_INVALID:
      // The emulator also ends here for code it reached with EPSR.T clear.
      return at.thumb ? Fault(core::Fault::UndefinedInstruction, at.last_pc, 0, at.it_state_at(at.last_pc))
                      : Fault(core::Fault::InvalidState, at.pc);
    default: return std::nullopt;
  }
}

}  // namespace sim
