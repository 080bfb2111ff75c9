#include "sim/sysctl_model.h"

#include <cstdio>

#include "platform/device/registers.h"

namespace sim {
namespace {

using namespace dev::sysctl;

constexpr std::uint32_t Off(std::uint32_t address) { return address - kBase; }

// The board models GPIO port A and UART0 to UART2; presence says so.
constexpr std::uint32_t kGpioPresent = 0x1;
constexpr std::uint32_t kUartPresent = 0x7;

std::uint32_t CrystalHz(std::uint32_t xtal) { return xtal == kXtal16MHz ? 16'000'000 : 0; }

}  // namespace

void SysCtlModel::Reset() {
  rcc_ = kRccReset;
  rcc2_ = kRcc2Reset;
  ris_ = 0;
  rcgc_gpio_ = rcgc_uart_ = 0;
  mosc_ready_at_.reset();
  pll_lock_at_.reset();
  mosc_ready_ = pll_locked_ = false;
}

bool SysCtlModel::GpioPresent(std::uint32_t port) const { return port < 32 && ((kGpioPresent >> port) & 1u); }
bool SysCtlModel::UartPresent(std::uint32_t n) const { return n < 32 && ((kUartPresent >> n) & 1u); }

bool SysCtlModel::UsesRcc2() const { return (rcc2_ & kRcc2UseRcc2) != 0; }

bool SysCtlModel::PllPowered() const {
  return UsesRcc2() ? (rcc2_ & kRcc2PwrDn) == 0 : (rcc_ & kRccPwrDn) == 0;
}

bool SysCtlModel::PllSelected() const {
  return UsesRcc2() ? (rcc2_ & kRcc2Bypass) == 0 : (rcc_ & kRccBypass) == 0;
}

void SysCtlModel::Update() {
  const std::uint64_t t = now_();
  if (mosc_ready_at_ && t >= *mosc_ready_at_) {
    mosc_ready_ = true;
    ris_ |= kRisMoscPup;
    mosc_ready_at_.reset();
  }
  if (pll_lock_at_ && t >= *pll_lock_at_) {
    pll_locked_ = true;
    ris_ |= kRisPllLock;
    if (!history_.locked_at) history_.locked_at = *pll_lock_at_;
    pll_lock_at_.reset();
  }
}

void SysCtlModel::ClockChanged(std::uint32_t old_rcc, std::uint32_t old_rcc2) {
  const std::uint64_t t = now_();
  // Main oscillator: starts when enabled, stops when disabled.
  const bool mosc_on = (rcc_ & kRccMoscDis) == 0;
  if (!mosc_on) {
    mosc_ready_ = false;
    mosc_ready_at_.reset();
  } else if ((old_rcc & kRccMoscDis) != 0) {
    mosc_ready_at_ = t + kMoscStartupInstructions;
  }
  // PLL: (re)locks after power-up or a change of its input.
  const std::uint32_t input_fields = kRccXtalMask | kRccOscSrcMask;
  const bool was_powered = UsesRcc2() == ((old_rcc2 & kRcc2UseRcc2) != 0) &&
                           (UsesRcc2() ? (old_rcc2 & kRcc2PwrDn) == 0 : (old_rcc & kRccPwrDn) == 0);
  if (!PllPowered()) {
    pll_locked_ = false;
    pll_lock_at_.reset();
  } else if (!was_powered || ((old_rcc ^ rcc_) & input_fields) != 0 ||
             ((old_rcc2 ^ rcc2_) & (0x7u << kRcc2OscSrcShift)) != 0) {
    pll_locked_ = false;
    pll_lock_at_ = t + kPllLockInstructions;
  }
  // The moment the system clock is switched to the PLL.
  const bool was_selected = (old_rcc2 & kRcc2UseRcc2) != 0 ? (old_rcc2 & kRcc2Bypass) == 0
                                                           : (old_rcc & kRccBypass) == 0;
  if (PllSelected() && !was_selected && !history_.selected_at) {
    history_.selected_at = t;
    history_.locked_when_selected = pll_locked_;
  }
}

std::uint32_t SysCtlModel::Read(std::uint32_t offset, unsigned size) {
  Update();
  const std::uint32_t word = offset & ~3u;
  std::uint32_t value = 0;
  if (word == Off(RIS)) value = ris_;
  else if (word == Off(MISC)) value = 0;  // no interrupt is unmasked
  else if (word == Off(RCC)) value = rcc_;
  else if (word == Off(RCC2)) value = rcc2_;
  else if (word == Off(PPGPIO)) value = kGpioPresent;
  else if (word == Off(PPUART)) value = kUartPresent;
  else if (word == Off(RCGCGPIO)) value = rcgc_gpio_;
  else if (word == Off(RCGCUART)) value = rcgc_uart_;
  else throw ModelStop("read of system-control register at offset " + RegisterName(offset) + ", which the board does not model");
  return NarrowRead(value, offset, size);
}

void SysCtlModel::Write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  Update();
  const std::uint32_t word = offset & ~3u;
  if (word == Off(MISC)) {
    ris_ &= ~(MergeWrite(0, offset, size, value) & (kRisPllLock | kRisMoscPup));
  } else if (word == Off(RCC) || word == Off(RCC2)) {
    const std::uint32_t old_rcc = rcc_, old_rcc2 = rcc2_;
    if (word == Off(RCC)) rcc_ = MergeWrite(rcc_, offset, size, value);
    else rcc2_ = MergeWrite(rcc2_, offset, size, value);
    ClockChanged(old_rcc, old_rcc2);
  } else if (word == Off(RCGCGPIO)) {
    rcgc_gpio_ = MergeWrite(rcgc_gpio_, offset, size, value) & kGpioPresent;
  } else if (word == Off(RCGCUART)) {
    rcgc_uart_ = MergeWrite(rcgc_uart_, offset, size, value) & kUartPresent;
  } else if (word == Off(RIS) || word == Off(PPGPIO) || word == Off(PPUART)) {
    // read-only
  } else {
    throw ModelStop("write of system-control register at offset " + RegisterName(offset) + ", which the board does not model");
  }
}

std::string SysCtlModel::RegisterName(std::uint32_t offset) {
  const std::uint32_t word = offset & ~3u;
  if (word == Off(RIS)) return "RIS";
  if (word == Off(MISC)) return "MISC";
  if (word == Off(RCC)) return "RCC";
  if (word == Off(RCC2)) return "RCC2";
  if (word == Off(PPGPIO)) return "PPGPIO";
  if (word == Off(PPUART)) return "PPUART";
  if (word == Off(RCGCGPIO)) return "RCGCGPIO";
  if (word == Off(RCGCUART)) return "RCGCUART";
  char text[16];
  std::snprintf(text, sizeof text, "+0x%03x", offset);
  return text;
}

SystemClock SysCtlModel::SysClock() const {
  const bool rcc2 = UsesRcc2();
  const std::uint32_t oscsrc = rcc2 ? (rcc2_ >> kRcc2OscSrcShift) & 0x7 : (rcc_ & kRccOscSrcMask) >> 4;
  SystemClock osc;
  switch (oscsrc) {
    case 0:
      osc = {mosc_ready_ ? CrystalHz((rcc_ & kRccXtalMask) >> 6) : 0u, "main oscillator"};
      break;
    case 1: osc = {kPioscHz, "internal oscillator"}; break;
    case 2: osc = {kPioscHz / 4, "internal oscillator / 4"}; break;
    default: osc = {0, "low-frequency oscillator (not modelled)"}; break;
  }
  SystemClock clock = osc;
  std::uint32_t hz = osc.hz;
  if (PllSelected()) {
    const bool usable = PllPowered() && pll_locked_ && osc.hz == 16'000'000;
    clock.source = usable ? "PLL" : "PLL (not locked)";
    hz = usable ? kPllHz / 2 : 0;
  }
  const bool divide = rcc2 || (rcc_ & kRccUseSysDiv) != 0;
  const std::uint32_t div = rcc2 ? ((rcc2_ >> kRcc2SysDivShift) & 0x3F) + 1 : ((rcc_ & kRccSysDivMask) >> kRccSysDivShift) + 1;
  clock.hz = divide ? hz / div : hz;
  if (!PllSelected() && divide) clock.source += " / " + std::to_string(div);
  return clock;
}

}  // namespace sim
