/*
 * Brings the engine's hooks in line with CCR: Changed() compares the register with what is in
 * place and notes a DIV_0_TRP change in replan_, and Apply() installs or drops the access hook.
 */
#include "sim/ccr_traps.h"

namespace sim {

bool CcrTraps::Changed() {
  bool changed = unaligned_wanted() != unaligned();
  if (const bool div0 = (core_.ccr() & core::ccr::kDiv0Trp) != 0; div0 != div0_) {
    div0_ = div0;
    replan_ = changed = true;
  }
  return changed;
}

bool CcrTraps::Apply() {
  if (unaligned_wanted() != unaligned()) {
    if (unaligned_wanted()) {
      unaligned_hook_ = engine_.AddMemoryAccessHook(
          [this](uc_mem_type, std::uint64_t address, int size, std::int64_t) {
            if (size > 1 && (address % static_cast<unsigned>(size)) != 0) on_unaligned_();
          },
          1, 0);
    } else {
      unaligned_hook_.reset();
    }
    engine_.FlushTranslations();
  }
  // Reports a replan once and clears the request.
  return std::exchange(replan_, false);
}

}  // namespace sim
