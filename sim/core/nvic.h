// The state of every exception (enabled, pending, active, priority) and the
// priority rules of ARMv7-M: group priority under AIRCR.PRIGROUP, the
// execution priority under PRIMASK, FAULTMASK and BASEPRI, and which pending
// exception the core takes next. The NVIC's and the system handlers'
// registers read and write this state.
#pragma once

#include <array>
#include <cstdint>

#include "sim/core/system_map.h"

namespace sim::core {

// The masks as the special registers hold them.
struct Masks {
  std::uint32_t primask = 0, faultmask = 0, basepri = 0;
};

// Priorities below 0 are the fixed ones: Reset -3, NMI -2, HardFault -1.
// kNoPriority is the thread mode's level, below every exception.
inline constexpr int kNoPriority = 256;

class Nvic {
 public:
  Nvic() { Reset(); }
  void Reset();

  // An exception number that exists on this core (reserved numbers do not).
  static bool Exists(unsigned n);

  bool pending(unsigned n) const { return pending_[n]; }
  bool active(unsigned n) const { return active_[n]; }
  void SetPending(unsigned n, bool on) { pending_[n] = on && Exists(n); }
  void SetActive(unsigned n, bool on) { active_[n] = on && Exists(n); }
  // Enabled: an interrupt's ISER bit, the SHCSR enable of MemManage,
  // BusFault and UsageFault; the other exceptions are always enabled.
  bool enabled(unsigned n) const;
  void SetEnabled(unsigned n, bool on);

  int Priority(unsigned n) const;
  std::uint8_t priority_field(unsigned n) const { return priority_[n]; }
  void SetPriorityField(unsigned n, std::uint32_t value);
  unsigned prigroup() const { return prigroup_; }
  void set_prigroup(unsigned g) { prigroup_ = g & 7u; }
  // The priority with its subpriority bits cleared.
  int GroupPriority(int priority) const;

  // The priority the running code runs at (ExecutionPriority()).
  int ExecutionPriority(const Masks& masks) const;
  // Like ExecutionPriority, but for the code an exception return of
  // `returning` goes back to: without it and without FAULTMASK.
  int ExecutionPriorityWithout(unsigned returning, const Masks& masks) const;
  // The pending, enabled exception of the highest priority (lowest number
  // among equals), 0 when none is pending.
  unsigned HighestPending() const;
  // HighestPending() when it preempts code running at `level`, else 0.
  unsigned Preempting(int level) const;
  unsigned ActiveCount() const;
  bool AnyInterruptPending() const;

  // Which exceptions an exception number's SHCSR bits stand for.
  static std::uint32_t ShcsrActiveBit(unsigned n);
  static std::uint32_t ShcsrPendedBit(unsigned n);
  static std::uint32_t ShcsrEnableBit(unsigned n);

 private:
  std::array<bool, kExceptionCount> pending_{}, active_{}, enabled_{};
  std::array<std::uint8_t, kExceptionCount> priority_{};
  unsigned prigroup_ = 0;
};

}  // namespace sim::core
