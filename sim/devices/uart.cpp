#include "sim/devices/uart.h"

#include "platform/device/registers.h"

namespace sim {

using namespace dev::uart;

// DR reads 0 (nothing is received); a write hands the character to the
// transmitter. FR is derived from the transmitter at every read.
const Register<Uart> Uart::kRegisters[] = {
    {"DR", DR, 0, 0, 0, nullptr, &Uart::Transmit, 0xFFFFF000u},
    {"FR", FR, kFrTxEmpty | kFrRxEmpty, 0, 0, &Uart::Flags},
    {"IBRD", IBRD, 0, 0xFFFF, 0, nullptr, &Uart::Reconfigure, 0xFFFF0000u},
    {"FBRD", FBRD, 0, 0x3F, 0, nullptr, &Uart::Reconfigure, 0xFFFFFFC0u},
    {"LCRH", LCRH, 0, 0xFF, 0, nullptr, &Uart::Reconfigure, 0xFFFFFF00u},
    {"CTL", CTL, kCtlTxe | kCtlRxe, 0xFFFF, 0, nullptr, &Uart::Reconfigure, 0xFFFF0000u},
    {"CC", CC, 0, 0xF, 0, nullptr, &Uart::Reconfigure, 0xFFFFFFF0u},
};

// The system clock runs on the internal oscillator from reset: the board
// tells the UART only of the changes after that.
Uart::Uart(const Clock& clock) : TableDevice(kRegisters), clock_(clock), system_hz_(dev::sysctl::kPioscHz) { OnReset(); }

std::uint32_t Uart::ibrd() const { return reg(IBRD); }
std::uint32_t Uart::fbrd() const { return reg(FBRD); }
std::uint32_t Uart::lcrh() const { return reg(LCRH); }
std::uint32_t Uart::ctl() const { return reg(CTL); }
std::uint32_t Uart::cc() const { return reg(CC); }

bool Uart::Enabled() const { return (ctl() & kCtlUartEn) != 0 && (ctl() & kCtlTxe) != 0; }

void Uart::OnReset() {
  tx_.Reset(clock_.Now());
  Apply();
}

void Uart::SetSystemClock(std::uint32_t hz) {
  system_hz_ = hz;
  Apply();
}

void Uart::Apply() {
  const Time now = clock_.Now();
  const LineSettings s = Settings(system_hz_);
  const FrameFormat format{s.data_bits, s.parity, s.stop_bits};
  const BitClock bit_clock{s.clock_hz, ibrd() * 64 + fbrd(), (ctl() & kCtlHse) != 0};
  tx_.SetFormat(now, format, bit_clock);
  tx_.SetFifoEnabled(now, (lcrh() & kLcrhFen) != 0);
  tx_.SetEnabled(now, Enabled());
}

WriteEffect Uart::Transmit(std::uint32_t, std::uint32_t written) {
  tx_.Write(clock_.Now(), static_cast<std::uint8_t>(written));  // taken or lost: the transmitter's events say which
  return WriteEffect::Changed();
}

WriteEffect Uart::Reconfigure(std::uint32_t, std::uint32_t) {
  Apply();
  return WriteEffect::Changed();
}

std::uint32_t Uart::Flags() const {
  std::uint32_t fr = kFrRxEmpty;
  if (tx_.FifoFull()) fr |= kFrTxFull;
  if (tx_.FifoEmpty()) fr |= kFrTxEmpty;
  if (tx_.Busy()) fr |= kFrBusy;
  return fr;
}

std::string LineSettings::ClockName() const {
  switch (clock) {
    case BaudClock::InternalOscillator: return "internal oscillator";
    case BaudClock::SystemClock: return "system clock";
    case BaudClock::Other: break;
  }
  return "system clock (CC " + std::to_string(clock_code) + ")";
}

LineSettings Uart::Settings(std::uint32_t system_clock_hz) const {
  LineSettings s;
  const std::uint32_t line = lcrh();
  s.data_bits = 5 + ((line >> kLcrhWlenShift) & 3u);
  s.parity = (line & kLcrhPen) == 0 ? 'N' : (line & kLcrhEps) != 0 ? 'E' : 'O';
  s.stop_bits = (line & kLcrhStp2) != 0 ? 2 : 1;
  s.clock_code = cc();
  if (cc() == dev::uart::kClockPiosc) {
    s.clock_hz = dev::sysctl::kPioscHz;
    s.clock = BaudClock::InternalOscillator;
  } else {
    s.clock_hz = system_clock_hz;
    s.clock = cc() == dev::uart::kClockSystem ? BaudClock::SystemClock : BaudClock::Other;
  }
  const double divisor = ibrd() + fbrd() / 64.0;
  const double oversampling = (ctl() & kCtlHse) != 0 ? 8.0 : 16.0;
  if (divisor > 0 && s.clock_hz != 0) s.baud = s.clock_hz / (oversampling * divisor);
  return s;
}

}  // namespace sim
