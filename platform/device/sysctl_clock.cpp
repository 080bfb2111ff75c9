// SysCtlClockSet: the system clock through the legacy clock register (RCC).
//
// The configuration word uses RCC's own field positions. The extended
// register RCC2 is switched off, so RCC alone governs.
//
// Every wait is bounded. When the main oscillator does not report that it
// runs, the clock stays on the source it had (the internal oscillator after
// reset), undivided, with the PLL bypassed. When the PLL does not lock, the
// PLL stays bypassed: the system clock runs from the chosen oscillator
// through the system divider (4 MHz from the 16 MHz crystal with divider 4).
// Either way the call returns, and the console is unaffected: its baud
// clock is the internal oscillator, whatever the system clock.

#include <cstdint>

#include "platform/device/mmio.h"
#include "platform/device/registers.h"
#include "platform/platform.h"

namespace {

using namespace dev::sysctl;

// Polls of a status bit before giving up: a poll takes a few cycles at the
// 16 MHz the core runs on meanwhile, so this allows several milliseconds,
// well beyond the oscillator's start-up and the PLL's lock time.
constexpr std::uint32_t kMaxPolls = 0x8000;

constexpr std::uint32_t kSourceFields = kRccMoscDis | kRccOscSrcMask | kRccXtalMask | kRccPwrDn;
constexpr std::uint32_t kDividerFields = kRccSysDivMask | kRccUseSysDiv;

}  // namespace

// Both clock waits: true as soon as the raw status bit is set, false after
// kMaxPolls polls. One function for the two, so that a profile of the image
// tells the time spent waiting from the rest of the run.
// Local to this file, with a plain name for the simulator's profile.
extern "C" {
[[gnu::noinline]] static bool SysCtlWaitForStatus(std::uint32_t ris_bit) {
  for (std::uint32_t n = kMaxPolls; n != 0; --n) {
    if ((dev::Reg(RIS) & ris_bit) != 0) return true;
  }
  return false;
}
}

void SysCtlClockSet(std::uint32_t ui32Config) {
  // Run straight from the oscillator while the PLL is reprogrammed.
  std::uint32_t rcc = (dev::Reg(RCC) | kRccBypass) & ~kRccUseSysDiv;
  dev::Reg(RCC) = rcc;
  dev::Reg(RCC2) = dev::Reg(RCC2) & ~kRcc2UseRcc2;

  // Start the main oscillator if the word asks for it and it is off.
  if ((ui32Config & kRccMoscDis) == 0 && (rcc & kRccMoscDis) != 0) {
    rcc -= kRccMoscDis;  // the bit is set (tested above): taking it away clears it
    dev::Reg(RCC) = rcc;
    if (!SysCtlWaitForStatus(kRisMoscPup)) return;  // no oscillator: keep the present source
  }

  // Forget an old lock, then oscillator source, crystal and PLL power.
  dev::Reg(MISC) = kRisPllLock;
  rcc = (rcc & ~kSourceFields) | (ui32Config & kSourceFields);
  dev::Reg(RCC) = rcc;

  // The system divider.
  rcc = (rcc & ~kDividerFields) | (ui32Config & kDividerFields);
  dev::Reg(RCC) = rcc;

  // Take the PLL's output once it has locked, unless the word keeps it bypassed.
  if ((ui32Config & (kRccBypass | kRccPwrDn)) == 0 && SysCtlWaitForStatus(kRisPllLock)) {
    dev::Reg(RCC) = rcc & ~kRccBypass;
  }
}
