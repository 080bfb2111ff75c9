// SysTick: a 24-bit down-counter clocked by the core clock (there is no
// reference clock, so CLKSOURCE reads as one). Time reaches it
// only through Advance(cycles); each wrap sets COUNTFLAG and, with TICKINT,
// makes the SysTick exception pending.
#pragma once

#include <cstdint>
#include <optional>

#include "sim/core/system_map.h"

namespace sim::core {

class SysTick {
 public:
  SysTick() { Reset(); }
  void Reset();

  // Register access (the SCS register table calls these).
  std::uint32_t ReadCsr();  // clears COUNTFLAG
  std::uint32_t PeekCsr() const { return csr_; }
  void WriteCsr(std::uint32_t value);
  std::uint32_t rvr() const { return rvr_; }
  void WriteRvr(std::uint32_t value) { rvr_ = value & systick::kReloadMask; }
  std::uint32_t cvr() const { return cvr_; }
  void WriteCvr(std::uint32_t) { cvr_ = 0, csr_ &= ~systick::kCountFlag; }  // any write clears

  bool counting() const { return (csr_ & systick::kEnable) != 0; }
  // Advances the counter by `cycles` core clock cycles; returns the number
  // of wraps (1 to 0 transitions) on the way.
  std::uint64_t Advance(std::uint64_t cycles);
  // Cycles from now until the next wrap that raises the exception, when
  // one will (enabled, TICKINT, a reload value that is not 0).
  std::optional<std::uint64_t> CyclesToInterrupt() const;
  bool tickint() const { return (csr_ & systick::kTickInt) != 0; }

 private:
  std::uint32_t csr_ = 0, rvr_ = 0, cvr_ = 0;
};

// DWT: only CYCCNT counts. The event counters read 0 (their enables in
// CTRL are not kept); the comparators are not modelled.
class Dwt {
 public:
  void Reset() { ctrl_ = kDwtCtrlReset, cyccnt_ = 0; }
  std::uint32_t ctrl() const { return ctrl_; }
  void WriteCtrl(std::uint32_t value) { ctrl_ = (ctrl_ & ~dwt::kCtrlCycCntEna) | (value & dwt::kCtrlCycCntEna); }
  std::uint32_t cyccnt() const { return cyccnt_; }
  void WriteCyccnt(std::uint32_t value) { cyccnt_ = value; }
  // CYCCNT runs when DEMCR.TRCENA and CYCCNTENA are both set.
  void Advance(std::uint64_t cycles, std::uint32_t demcr) {
    if ((demcr & dwt::kDemcrTrcEna) != 0 && (ctrl_ & dwt::kCtrlCycCntEna) != 0)
      cyccnt_ = static_cast<std::uint32_t>(cyccnt_ + cycles);
  }

 private:
  std::uint32_t ctrl_ = kDwtCtrlReset, cyccnt_ = 0;
};

}  // namespace sim::core
