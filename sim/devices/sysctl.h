// System control: the clock registers with the main oscillator and the PLL,
// clock gating and presence of GPIO port A and UART0 to UART2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/peripheral.h"

namespace sim {

// Instructions from power-up to ready; long enough that code which does not
// wait sees the oscillator or the PLL not ready.
inline constexpr std::uint64_t kMoscStartupInstructions = 1000;
inline constexpr std::uint64_t kPllLockInstructions = 4000;

struct SystemClock {
  std::uint32_t hz = 0;  // 0 when the selected source gives no usable clock
  std::string source;    // "PLL", "main oscillator", "internal oscillator", ...
};

// When the PLL locked and when the system clock was switched to it, in
// instructions since power-on; kept across resets until the next power-on.
struct PllHistory {
  std::optional<std::uint64_t> locked_at;
  std::optional<std::uint64_t> selected_at;
  bool locked_when_selected = false;
};

class SysCtlModel {
 public:
  explicit SysCtlModel(Clock now) : now_(std::move(now)) { Reset(); }

  void Reset();
  // offset from the block base; size 1, 2 or 4.
  std::uint32_t Read(std::uint32_t offset, unsigned size);
  void Write(std::uint32_t offset, unsigned size, std::uint32_t value);
  static std::string RegisterName(std::uint32_t offset);

  bool GpioClocked(std::uint32_t port) const { return (rcgc_gpio_ >> port) & 1u; }
  bool UartClocked(std::uint32_t n) const { return (rcgc_uart_ >> n) & 1u; }
  bool GpioPresent(std::uint32_t port) const;
  bool UartPresent(std::uint32_t n) const;
  void EnableGpio(std::uint32_t port) { rcgc_gpio_ |= 1u << port; }
  void EnableUart(std::uint32_t n) { rcgc_uart_ |= 1u << n; }

  SystemClock SysClock() const;
  const PllHistory& pll_history() const { return history_; }
  std::uint32_t rcc() const { return rcc_; }
  std::uint32_t rcc2() const { return rcc2_; }

 private:
  void Update();  // latches the oscillator and PLL status that time has brought
  void ClockChanged(std::uint32_t old_rcc, std::uint32_t old_rcc2);
  bool UsesRcc2() const;
  bool PllPowered() const;
  bool PllSelected() const;

  sim::Clock now_;
  std::uint32_t rcc_ = 0, rcc2_ = 0, ris_ = 0;
  std::uint32_t rcgc_gpio_ = 0, rcgc_uart_ = 0;
  std::optional<std::uint64_t> mosc_ready_at_, pll_lock_at_;
  bool mosc_ready_ = false, pll_locked_ = false;
  PllHistory history_;
};

}  // namespace sim
