#include "sim/core_checks.h"

namespace sim {

void CoreChecks::Reset() {
  special_written_ = masks_written_ = fp_ran_ = false;
  monitor_cleared_ = true;
}

ExceptionStop CoreChecks::Fault(core::Fault fault, std::uint32_t pc) const {
  return ExceptionStop{ExceptionStop::Kind::Fault, pc, fault, 0, counter_.ItStateAt(pc)};
}

std::optional<PendingStop> CoreChecks::Before(std::uint32_t pc, const InstructionFacts& facts) {
  if (fp_ran_) {
    fp_ran_ = false;
    // The emulator marks FP context active itself; without FPCCR.ASPEN the core does not.
    if ((core_.fpccr() & core::fpccr::kAspEn) == 0)
      engine_.SetReg(UC_ARM_REG_CONTROL, engine_.Reg(UC_ARM_REG_CONTROL) & ~core::control::kFpca);
  }
  if (special_written_) {
    core_.AfterMaskWrite();  // FAULTMASK set where the execution priority forbids it: undone
    // BASEPRI holds only the implemented priority bits; the emulator keeps 8.
    const std::uint32_t basepri = access_.Get(core::Reg::BASEPRI);
    if ((basepri & ~core::kPriorityMask) != 0) access_.Set(core::Reg::BASEPRI, basepri & core::kPriorityMask);
  }
  if (!counter_.in_it_block() && (core_.attention() || special_written_ || masks_written_)) {
    core_.clear_attention();
    special_written_ = masks_written_ = false;
    if (core_.ExceptionDue()) return ExceptionStop{ExceptionStop::Kind::Due, pc};
  }
  if (!core_.thumb()) return Fault(core::Fault::InvalidState, pc);
  if (facts.fp) {
    if (const auto fault = core_.BeforeFpInstruction()) return Fault(*fault, pc);
    // A new FP context: the engine's code for the instruction starts one of
    // its own (FPSCR from an FPDSCR of 0); it runs again with FPCA now set.
    if (core_.new_fp_context() && !counter_.in_it_block()) return RehookStop{};
    fp_ran_ = true;
  }
  if (const int rn = facts.word_aligned_base; rn >= 0 && (engine_.Reg(UC_ARM_REG_R0 + rn) & 3u) != 0)
    return Fault(core::Fault::Unaligned, pc);
  if (const int rn = facts.halfword_aligned_base; rn >= 0 && (engine_.Reg(UC_ARM_REG_R0 + rn) & 1u) != 0)
    return Fault(core::Fault::Unaligned, pc);
  if (const int rm = facts.divisor;
      rm >= 0 && (core_.ccr() & core::ccr::kDiv0Trp) != 0 && engine_.Reg(UC_ARM_REG_R0 + rm) == 0)
    return Fault(core::Fault::DivideByZero, pc);
  if (facts.writes_special) core_.BeforeMaskWrite();
  return std::nullopt;
}

}  // namespace sim
