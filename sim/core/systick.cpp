#include "sim/core/systick.h"

#include <algorithm>

namespace sim::core {

// CVR and RVR are UNKNOWN at reset; 0 is what a counter that never ran holds.
void SysTick::Reset() { csr_ = kSystCsrReset, rvr_ = 0, cvr_ = 0; }

std::uint32_t SysTick::ReadCsr() {
  const std::uint32_t value = csr_;
  csr_ &= ~systick::kCountFlag;
  return value;
}

void SysTick::WriteCsr(std::uint32_t value) {
  constexpr std::uint32_t kWritable = systick::kEnable | systick::kTickInt;
  csr_ = (csr_ & ~kWritable) | (value & kWritable) | systick::kClkSource;
}

std::uint64_t SysTick::Advance(std::uint64_t cycles) {
  if (!counting()) return 0;
  std::uint64_t wraps = 0;
  while (cycles > 0) {
    if (cvr_ == 0) {  // the clock after reaching 0 loads the reload value
      if (rvr_ == 0) break;  // a reload of 0 stops the counter at 0
      cvr_ = rvr_;
      --cycles;
      continue;
    }
    const std::uint64_t step = std::min<std::uint64_t>(cycles, cvr_);
    cvr_ -= static_cast<std::uint32_t>(step);
    cycles -= step;
    if (cvr_ == 0) {
      ++wraps;
      csr_ |= systick::kCountFlag;
      // Whole periods left: count them without walking each.
      if (cycles > 0 && rvr_ != 0) {
        const std::uint64_t period = std::uint64_t{rvr_} + 1;
        const std::uint64_t periods = (cycles - 1) / period;
        wraps += periods;
        cycles -= periods * period;
      }
    }
  }
  return wraps;
}

std::optional<std::uint64_t> SysTick::CyclesToInterrupt() const {
  if (!counting() || !tickint() || rvr_ == 0) return std::nullopt;
  return cvr_ != 0 ? std::uint64_t{cvr_} : std::uint64_t{rvr_} + 1;
}

}  // namespace sim::core
