// Board::Call: one function of the image called directly, for tools that use
// the image as a library (verify/target_driver.h). Kept apart from the run
// loop: it only sets up the registers and bounds the run, and the return
// address is the ROM model's parking loop, where Run() stops anyway.
#include "sim/board.h"
#include "sim/rom_model.h"

namespace sim {

CallResult Board::Call(const FunctionCall& call) {
  watched_.Clear();
  devices_.line().ClearRecord();
  uc::Engine& e = *engine_;
  for (int i = 0; i < 4; ++i) e.SetReg(UC_ARM_REG_R0 + i, call.args[static_cast<std::size_t>(i)]);
  e.SetReg(UC_ARM_REG_SP, call.sp);
  e.SetReg(UC_ARM_REG_LR, rom_layout::kReturnSentinel | 1u);
  e.SetReg(UC_ARM_REG_PC, call.address & ~1u);

  const std::uint64_t limit = options_.max_instructions;
  options_.max_instructions = counter_.count() + call.max_instructions;
  CallResult result;
  try {
    result.run = Run();
  } catch (...) {
    options_.max_instructions = limit;
    throw;
  }
  options_.max_instructions = limit;
  result.returned = result.run.pc == rom_layout::kReturnSentinel && result.run.outcome == Outcome::ParkedElsewhere;
  result.r0 = e.Reg(UC_ARM_REG_R0);
  return result;
}

}  // namespace sim
