/*
 * Wires the device models to the bus and keeps them in step with one clock. Sync carries what
 * changed in the models on to the UART line, the core clock and the schedule, from which NextEvent
 * answers. Drain repeats Sync after the run until the UARTs have no event left.
 */
#include "sim/peripherals.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/device/registers.h"

namespace sim {
namespace {

// "RCGCUART bit 0 (0x400fe618)": the gate bit that clocks a block.
std::string GateText(const char* reg, std::uint32_t address, unsigned bit) {
  char text[64];
  std::snprintf(text, sizeof text, "%s bit %u (0x%08x)", reg, bit, address);
  return text;
}

}  // namespace

Peripherals::Peripherals(const Clock& time, CoreClock& core_clock, const Options& options)
    : time_(time),
      core_clock_(core_clock),
      options_(options),
      sysctl_(time, options.clock_timing),
      uarts_{Uart(time), Uart(time), Uart(time)} {
  // The bus: every block the board models, with its clock gate.
  bus_.Add({"SYSCTL", "system-control", dev::sysctl::kBase, dev::kBlockSize, {}, &sysctl_});
  // The gate is a callable, not a value, so a clock that the image switches on later counts
  // without adding the block again.
  bus_.Add({"GPIOA", "GPIO port A", dev::gpio::kPortABase, dev::kBlockSize,
            [this] { return sysctl_.GpioClocked(0); }, &gpio_, GateText("RCGCGPIO", dev::sysctl::RCGCGPIO, 0)});
  for (unsigned i = 0; i < kUartCount; ++i) {
    const std::string name = "UART" + std::to_string(i);
    bus_.Add({name, name, dev::uart::kUart0Base + dev::uart::kStride * i, dev::uart::kStride,
              [this, i] { return sysctl_.UartClocked(i); }, &uarts_[i], GateText("RCGCUART", dev::sysctl::RCGCUART, i)});
  }
  bus_.SetTrace(options.trace);
}

// The schedule and the core clock's frequency stay as they were until the next Sync; the requested
// rates and the last lock told outlive a reset.
void Peripherals::Reset() {
  sysctl_.Reset();
  gpio_.Reset();
  for (auto& u : uarts_) u.Reset();
}

void Peripherals::Sync(std::uint64_t count) {
  const Time now = time_.Now();
  // The lines first: what they did up to now, under the settings before now.
  for (unsigned i = 0; i < kUartCount; ++i) line_.Pump(i, now, count);
  sysctl_.Update();
  NotePllLock();
  UpdateSystemClock();
  line_.Route(now, count);
  // The devices are asked last, since a new system clock may move the UARTs' next events. UART i
  // takes the slot Uart0 + i, so those EventSource values must be consecutive.
  schedule_.Schedule(EventSource::SysCtl, sysctl_.NextEvent());
  for (unsigned i = 0; i < kUartCount; ++i)
    schedule_.Schedule(static_cast<EventSource>(static_cast<unsigned>(EventSource::Uart0) + i), uarts_[i].NextEvent());
  schedule_.Schedule(EventSource::Terminal0, line_.NextEvent());
}


void Peripherals::UpdateSystemClock() {
  const std::uint32_t hz = sysctl_.SysClock().hz;
  // An unchanged frequency ends here, so the signal and the event tell of changes only.
  if (hz == core_clock_.hz()) return;
  core_clock_.SetFrequency(hz);
  for (Uart& u : uarts_) u.SetSystemClock(hz);
  if (options_.signal) options_.signal(Signal{Signal::Kind::SystemClock, core_clock_.Now(), hz});
  if (options_.event)
    options_.event(RunEvent{RunEvent::Kind::ClockChange, core_clock_.Now(), 0, hz, sysctl_.SysClock().Describe()});
}

void Peripherals::NotePllLock() {
  const PllHistory& pll = sysctl_.pll_history();
  // Successive Syncs find the same lock; comparing its time with the last one told reports it
  // once.
  if (!options_.event || !pll.locked_at || pll.locked_at == pll_lock_told_) return;
  pll_lock_told_ = pll.locked_at;
  options_.event(RunEvent{RunEvent::Kind::PllLocked, pll.powered_at.value_or(*pll.locked_at), *pll.locked_at, 0, {}});
}

void Peripherals::Drain(std::uint64_t count) {
  for (;;) {
    Sync(count);
    Time next = kNever;
    // Only UART events keep the loop going; a system control or terminal event still to come does
    // not delay the end.
    for (const Uart& u : uarts_) next = std::min(next, u.NextEvent());
    if (next == kNever) break;
    core_clock_.WaitUntil(next);
  }
  line_.Finish(core_clock_.Now());
}

void Peripherals::BaudRequested(std::uint32_t base, std::uint32_t baud) {
  for (unsigned i = 0; i < kUartCount; ++i)
    if (base == dev::uart::kUart0Base + dev::uart::kStride * i) requested_baud_[i] = baud;
}

std::vector<UartReport> Peripherals::Uarts() const {
  std::vector<UartReport> out;
  const std::uint32_t sysclk = sysctl_.SysClock().hz;
  for (unsigned i = 0; i < kUartCount; ++i) {
    UartReport r;
    r.index = i;
    // A UART enabled in its registers still counts as disabled while its clock is gated off.
    r.enabled = uarts_[i].Enabled() && sysctl_.UartClocked(i);
    r.line = uarts_[i].Settings(sysclk);
    r.requested_baud = requested_baud_[i];
    out.push_back(r);
  }
  return out;
}

}  // namespace sim
