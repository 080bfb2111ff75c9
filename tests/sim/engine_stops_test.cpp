// What the engine's exceptions and errors become for the core: the stop,
// the address it names and the IT state it keeps.
#include <gtest/gtest.h>

#include "sim/engine_stops.h"
#include "sim/model_stop.h"

namespace sim {
namespace {

using K = ExceptionStop::Kind;
using core::Fault;

constexpr std::uint32_t kPc = 0x1000, kLast = 0x0ffc, kAddress = 0x30000000;
constexpr std::uint8_t kItAtLast = 0x18;

EnginePlace At(std::uint32_t pc, bool in_handler = false, bool thumb = true) {
  EnginePlace at{pc, kLast, kAddress, thumb, in_handler};
  at.it_state_at = [](std::uint32_t a) { return a == kLast ? kItAtLast : std::uint8_t{0}; };
  return at;
}

struct ExceptionCase {
  const char* name;
  std::uint32_t intno;
  EnginePlace at;
  K kind;
  Fault fault;
  std::uint32_t pc, address;
  std::uint8_t it_state;
};

TEST(EngineStops, EachExceptionOfTheEngineBecomesTheCoresOwn) {
  const ExceptionCase cases[] = {
      {"svc", 2, At(kPc), K::Svc, Fault::UndefinedInstruction, kPc, 0, 0},
      {"bkpt", 7, At(kPc), K::Fault, Fault::Breakpoint, kPc, 0, 0},
      {"undefined", 1, At(kPc), K::Fault, Fault::UndefinedInstruction, kPc, 0, 0},
      {"no coprocessor", 17, At(kPc), K::Fault, Fault::NoCoprocessor, kPc, 0, 0},
      {"invalid state", 18, At(kPc), K::Fault, Fault::InvalidState, kPc, 0, 0},
      // The access's instruction, not the engine's pc, with its IT state.
      {"data abort", 4, At(kPc), K::Fault, Fault::PreciseDataBusError, kLast, kAddress, kItAtLast},
      // EXC_RETURN in handler mode is a return; in thread mode a fetch that faults.
      {"exception return", 8, At(0xFFFFFFF8, true), K::Return, Fault::UndefinedInstruction, 0xFFFFFFF9, 0, 0},
      {"EXC_RETURN in thread mode", 3, At(0xFFFFFFF8), K::Fault, Fault::InstructionAccess, 0xFFFFFFF8, 0, 0},
      {"fetch from a peripheral", 3, At(0x4000C000), K::Fault, Fault::InstructionAccess, 0x4000C000, 0, 0},
      {"fetch from nothing mapped", 3, At(0x00100000), K::Fault, Fault::InstructionBusError, 0x00100000, 0, 0},
  };
  for (const ExceptionCase& c : cases) {
    const ExceptionStop s = StopForEngineException(c.intno, c.at);
    EXPECT_EQ(s.kind, c.kind) << c.name;
    if (c.kind == K::Fault) {
      EXPECT_EQ(s.fault, c.fault) << c.name;
    }
    EXPECT_EQ(s.pc, c.pc) << c.name;
    EXPECT_EQ(s.address, c.address) << c.name;
    EXPECT_EQ(s.it_state, c.it_state) << c.name;
  }
  EXPECT_THROW(StopForEngineException(99, At(kPc)), ModelStop);
}

TEST(EngineStops, EngineErrorsAreFaultsOfTheInstructionThatMadeThem) {
  for (const uc_err err : {UC_ERR_READ_UNMAPPED, UC_ERR_READ_PROT, UC_ERR_WRITE_UNMAPPED, UC_ERR_WRITE_PROT}) {
    const auto s = StopForEngineError(err, At(kPc));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->fault, Fault::PreciseDataBusError);
    EXPECT_EQ(s->pc, kLast);
    EXPECT_EQ(s->address, kAddress);
    EXPECT_EQ(s->it_state, kItAtLast);
  }
  const auto fetch = StopForEngineError(UC_ERR_FETCH_UNMAPPED, At(kPc));
  ASSERT_TRUE(fetch);
  EXPECT_EQ(fetch->fault, Fault::InstructionBusError);
  EXPECT_EQ(fetch->pc, kAddress);  // the fetch's own address
  // An invalid instruction is undefined, unless the engine got there with EPSR.T clear.
  EXPECT_EQ(StopForEngineError(UC_ERR_INSN_INVALID, At(kPc))->fault, Fault::UndefinedInstruction);
  const auto arm = StopForEngineError(UC_ERR_INSN_INVALID, At(kPc, false, false));
  EXPECT_EQ(arm->fault, Fault::InvalidState);
  EXPECT_EQ(arm->pc, kPc);
  EXPECT_EQ(arm->it_state, 0);
  EXPECT_FALSE(StopForEngineError(UC_ERR_NOMEM, At(kPc)));
}

}  // namespace
}  // namespace sim
