// System control: the clock registers with the main oscillator and the PLL,
// clock gating and presence of GPIO port A and UART0 to UART2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/devices/register_block.h"

namespace sim {

// From power-up to ready, in simulated time: a crystal oscillator's start-up
// and a PLL's lock time as parts of this class state them (a millisecond,
// half a millisecond), so code that does not wait sees them not ready.
inline constexpr Time kMoscStartupTime = 1 * kMillisecond;
inline constexpr Time kPllLockTime = 500 * kMicrosecond;

struct SysCtlTiming {
  Time mosc_startup = kMoscStartupTime;
  Time pll_lock = kPllLockTime;
};

// Where the system clock comes from.
enum class ClockSource {
  Pll,
  PllNotLocked,
  MainOscillator,
  InternalOscillator,
  InternalOscillatorQuarter,  // the internal oscillator divided by 4
  LowFrequencyOscillator,     // not modelled: no clock
};
// "PLL", "main oscillator", ...
std::string Name(ClockSource source);

struct SystemClock {
  std::uint32_t hz = 0;  // 0 when the selected source gives no usable clock
  ClockSource source = ClockSource::InternalOscillator;
  std::optional<std::uint32_t> divider;  // the system divider, when it divides an oscillator
  // "PLL", "main oscillator / 4", ...
  std::string Describe() const;
};

// When the PLL started the lock it first completed, when that lock came and
// when the system clock was first switched to it; kept across resets until
// the next power-on.
struct PllHistory {
  std::optional<Time> powered_at;
  std::optional<Time> locked_at;
  std::optional<Time> selected_at;
  bool locked_when_selected = false;
};

class SysCtl : public TableDevice<SysCtl> {
 public:
  explicit SysCtl(const Clock& clock, SysCtlTiming timing = {});

  bool GpioClocked(std::uint32_t port) const;
  bool UartClocked(std::uint32_t n) const;

  SystemClock SysClock() const;
  const PllHistory& pll_history() const { return history_; }
  // Latches what time has brought (oscillator running, PLL locked) by now.
  void Update() { BeforeAccess(); }
  // When the oscillator or the PLL next becomes ready; kNever when neither waits.
  Time NextEvent() const;
  std::uint32_t rcc() const;
  std::uint32_t rcc2() const;

 private:
  friend class TableDevice<SysCtl>;
  static const Register<SysCtl> kRegisters[];
  void OnReset();
  void BeforeAccess();  // latches the oscillator and PLL status that time has brought
  WriteEffect ClearStatus(std::uint32_t old_value, std::uint32_t written);
  WriteEffect RccWritten(std::uint32_t old_value, std::uint32_t written);
  WriteEffect Rcc2Written(std::uint32_t old_value, std::uint32_t written);
  void ClockChanged(std::uint32_t old_rcc, std::uint32_t old_rcc2);
  bool UsesRcc2() const;
  bool PllPowered() const;
  bool PllSelected() const;

  const Clock& clock_;
  SysCtlTiming timing_;
  std::optional<Time> mosc_ready_at_, pll_lock_at_;
  bool mosc_ready_ = false, pll_locked_ = false;
  PllHistory history_;
};

}  // namespace sim
