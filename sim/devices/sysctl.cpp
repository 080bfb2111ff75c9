/*
 * Models the clock tree as registers plus two deadlines, one for the main oscillator and one for
 * the PLL. A write to RCC or RCC2 is stored first, then ClockChanged compares old and new values
 * and sets or drops the deadlines. BeforeAccess later turns a deadline that has passed into a
 * ready flag and a RIS bit. SysClock works out the frequency from the registers and those flags,
 * so it is as current as the last access or Update().
 */
#include "sim/devices/sysctl.h"

#include <algorithm>

#include "platform/device/registers.h"

namespace sim {
namespace {

using namespace dev::sysctl;

constexpr std::uint32_t Off(std::uint32_t address) { return address - kBase; }

// The board models GPIO port A and UART0 to UART2; presence says so.
constexpr std::uint32_t kGpioPresent = 0x1;
constexpr std::uint32_t kUartPresent = 0x7;

// Reserved bits: RCC 31:28; RCC2 29, 21:16, 12, 10:7, 3:0; the gates of
// ports and UARTs the device family never has.
constexpr std::uint32_t kRccReserved = 0xF0000000;
constexpr std::uint32_t kRcc2Reserved = 0x203F178F;
constexpr std::uint32_t kRcgcGpioReserved = 0xFFFFFFC0;
constexpr std::uint32_t kRcgcUartReserved = 0xFFFFFF00;
// A reserved bit must reset to 0, so a reset constant that breaks this stops the build.
static_assert((kRccReset & kRccReserved) == 0 && (kRcc2Reset & kRcc2Reserved) == 0);

// A crystal setting other than 16 MHz gives 0, which SysClock carries on as no usable clock.
std::uint32_t CrystalHz(std::uint32_t xtal) { return xtal == kXtal16MHz ? 16'000'000 : 0; }

}  // namespace

const Register<SysCtl> SysCtl::kRegisters[] = {
    // MISC reads 0: no interrupt is unmasked. A 1 written clears the RIS bit.
    {"RIS", Off(RIS), 0, 0},
    {"MISC", Off(MISC), 0, 0, 0, nullptr, &SysCtl::ClearStatus},
    {"RCC", Off(RCC), kRccReset, 0xFFFFFFFF, 0, nullptr, &SysCtl::RccWritten, kRccReserved},
    {"RCC2", Off(RCC2), kRcc2Reset, 0xFFFFFFFF, 0, nullptr, &SysCtl::Rcc2Written, kRcc2Reserved},
    {"PPGPIO", Off(PPGPIO), kGpioPresent, 0},
    {"PPUART", Off(PPUART), kUartPresent, 0},
    {"RCGCGPIO", Off(RCGCGPIO), 0, kGpioPresent, 0, nullptr, nullptr, kRcgcGpioReserved},
    {"RCGCUART", Off(RCGCUART), 0, kUartPresent, 0, nullptr, nullptr, kRcgcUartReserved},
};

std::string Name(ClockSource source) {
  switch (source) {
    case ClockSource::Pll: return "PLL";
    case ClockSource::PllNotLocked: return "PLL (not locked)";
    case ClockSource::MainOscillator: return "main oscillator";
    case ClockSource::InternalOscillator: return "internal oscillator";
    case ClockSource::InternalOscillatorQuarter: return "internal oscillator / 4";
    case ClockSource::LowFrequencyOscillator: return "low-frequency oscillator (not modelled)";
  }
  return "?";
}

std::string SystemClock::Describe() const {
  std::string text = Name(source);
  if (divider) text += " / " + std::to_string(*divider);
  return text;
}

SysCtl::SysCtl(const Clock& clock, SysCtlTiming timing) : TableDevice(kRegisters), clock_(clock), timing_(timing) {}

// An empty deadline counts as kNever, so the one that is waiting wins.
Time SysCtl::NextEvent() const {
  return std::min(mosc_ready_at_.value_or(kNever), pll_lock_at_.value_or(kNever));
}

// Runs after the block has restored the registers, so RIS is already back at its reset value here.
void SysCtl::OnReset() {
  mosc_ready_at_.reset();
  pll_lock_at_.reset();
  mosc_ready_ = pll_locked_ = false;
}

std::uint32_t SysCtl::rcc() const { return reg(Off(RCC)); }
std::uint32_t SysCtl::rcc2() const { return reg(Off(RCC2)); }
bool SysCtl::GpioClocked(std::uint32_t port) const { return (reg(Off(RCGCGPIO)) >> port) & 1u; }
bool SysCtl::UartClocked(std::uint32_t n) const { return (reg(Off(RCGCUART)) >> n) & 1u; }

// Decides which of the two registers governs PLL power, bypass, oscillator source and divider.
bool SysCtl::UsesRcc2() const { return (rcc2() & kRcc2UseRcc2) != 0; }

bool SysCtl::PllPowered() const { return UsesRcc2() ? (rcc2() & kRcc2PwrDn) == 0 : (rcc() & kRccPwrDn) == 0; }

bool SysCtl::PllSelected() const { return UsesRcc2() ? (rcc2() & kRcc2Bypass) == 0 : (rcc() & kRccBypass) == 0; }

// A deadline is used up when it is latched, so a RIS bit that software clears stays clear until a
// new start-up or lock completes.
void SysCtl::BeforeAccess() {
  const Time t = clock_.Now();
  std::uint32_t ris = reg(Off(RIS));
  if (mosc_ready_at_ && t >= *mosc_ready_at_) {
    mosc_ready_ = true;
    ris |= kRisMoscPup;
    mosc_ready_at_.reset();
  }
  if (pll_lock_at_ && t >= *pll_lock_at_) {
    pll_locked_ = true;
    ris |= kRisPllLock;
    // Records the deadline and not the time of this access: a lock due at 500 us and first noticed
    // at 700 us is kept as 500 us.
    if (!history_.locked_at) history_.locked_at = *pll_lock_at_;
    pll_lock_at_.reset();
  }
  set_reg(Off(RIS), ris);
}

// The row of MISC stores nothing, so the write acts on RIS instead. The ready flags stay as they
// are: clearing the status does not stop a clock.
WriteEffect SysCtl::ClearStatus(std::uint32_t, std::uint32_t written) {
  set_reg(Off(RIS), reg(Off(RIS)) & ~(written & (kRisPllLock | kRisMoscPup)));
  return {};
}

// The new RCC is already stored, so its old value has to come in as the argument; RCC2 did not
// change and serves as its own old value.
WriteEffect SysCtl::RccWritten(std::uint32_t old_value, std::uint32_t) {
  ClockChanged(old_value, rcc2());
  return WriteEffect::Changed();
}

WriteEffect SysCtl::Rcc2Written(std::uint32_t old_value, std::uint32_t) {
  ClockChanged(rcc(), old_value);
  return WriteEffect::Changed();
}

void SysCtl::ClockChanged(std::uint32_t old_rcc, std::uint32_t old_rcc2) {
  const Time t = clock_.Now();
  const std::uint32_t rcc_now = rcc(), rcc2_now = rcc2();
  // Main oscillator: starts when enabled, stops when disabled.
  const bool mosc_on = (rcc_now & kRccMoscDis) == 0;
  // A write that leaves the oscillator enabled touches neither flag nor deadline, so it does not
  // restart the start-up. With the default timing, enabling it at 2 ms makes it ready at 3 ms.
  if (!mosc_on) {
    mosc_ready_ = false;
    mosc_ready_at_.reset();
  } else if ((old_rcc & kRccMoscDis) != 0) {
    mosc_ready_at_ = t + timing_.mosc_startup;
  }
  // PLL: (re)locks after power-up or a change of its input.
  const std::uint32_t input_fields = kRccXtalMask | kRccOscSrcMask;
  // False as well when USERCC2 itself flipped: handing control to the other register counts as a
  // power-up and starts a new lock, even if both registers have the PLL powered.
  const bool was_powered = UsesRcc2() == ((old_rcc2 & kRcc2UseRcc2) != 0) &&
                           (UsesRcc2() ? (old_rcc2 & kRcc2PwrDn) == 0 : (old_rcc & kRccPwrDn) == 0);
  if (!PllPowered()) {
    pll_locked_ = false;
    pll_lock_at_.reset();
  } else if (!was_powered || ((old_rcc ^ rcc_now) & input_fields) != 0 ||
             ((old_rcc2 ^ rcc2_now) & (0x7u << kRcc2OscSrcShift)) != 0) {
    // A change during a lock starts the wait again: with the default 500 us, a lock begun at 0 and
    // disturbed at 300 us completes at 800 us.
    pll_locked_ = false;
    pll_lock_at_ = t + timing_.pll_lock;
    // The lock the history reports is the first: a later power-up (after a
    // reset, say) starts a lock of its own but leaves the first one's times.
    if (!history_.locked_at) history_.powered_at = t;
  }
  // The moment the system clock is switched to the PLL.
  const bool was_selected = (old_rcc2 & kRcc2UseRcc2) != 0 ? (old_rcc2 & kRcc2Bypass) == 0
                                                           : (old_rcc & kRccBypass) == 0;
  // Must follow the PLL step above: a write that both restarts the lock and selects the PLL is
  // then recorded as selected while not locked.
  if (PllSelected() && !was_selected && !history_.selected_at) {
    history_.selected_at = t;
    history_.locked_when_selected = pll_locked_;
  }
}

SystemClock SysCtl::SysClock() const {
  const std::uint32_t rcc_now = rcc(), rcc2_now = rcc2();
  const bool use_rcc2 = UsesRcc2();
  const std::uint32_t oscsrc = use_rcc2 ? (rcc2_now >> kRcc2OscSrcShift) & 0x7 : (rcc_now & kRccOscSrcMask) >> 4;
  SystemClock clock;
  switch (oscsrc) {
    case 0:
      clock.hz = mosc_ready_ ? CrystalHz((rcc_now & kRccXtalMask) >> 6) : 0u;
      clock.source = ClockSource::MainOscillator;
      break;
    case 1:
      clock.hz = dev::sysctl::kPioscHz;
      clock.source = ClockSource::InternalOscillator;
      break;
    case 2:
      clock.hz = dev::sysctl::kPioscHz / 4;
      clock.source = ClockSource::InternalOscillatorQuarter;
      break;
    // The RCC2 field has three bits, so its values 3 to 7 all end here, with no clock.
    default:
      clock.hz = 0;
      clock.source = ClockSource::LowFrequencyOscillator;
      break;
  }
  std::uint32_t hz = clock.hz;
  if (PllSelected()) {
    // The PLL needs a 16 MHz input. A main oscillator that is not ready has hz 0 and so fails this
    // test too.
    const bool usable = PllPowered() && pll_locked_ && clock.hz == 16'000'000;
    clock.source = usable ? ClockSource::Pll : ClockSource::PllNotLocked;
    hz = usable ? kPllHz / 2 : 0;
  }
  const bool divide = use_rcc2 || (rcc_now & kRccUseSysDiv) != 0;
  // The field holds the divisor less one: with a 16 MHz main oscillator and no PLL, a field of 3
  // divides by 4 and gives 4 MHz.
  const std::uint32_t div = use_rcc2 ? ((rcc2_now >> kRcc2SysDivShift) & 0x3F) + 1
                                     : ((rcc_now & kRccSysDivMask) >> kRccSysDivShift) + 1;
  clock.hz = divide ? hz / div : hz;
  // Left empty for the PLL, so Describe() then gives the source's name alone.
  if (!PllSelected() && divide) clock.divider = div;
  return clock;
}

}  // namespace sim
