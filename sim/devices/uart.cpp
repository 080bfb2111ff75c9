#include "sim/devices/uart.h"

#include "platform/device/registers.h"

namespace sim {

using namespace dev::uart;

namespace {
constexpr std::uint32_t kFrRxEmpty = 1u << 4;
}  // namespace

// The transmitter sends at once and nothing is ever received, so FR is
// constant. DR reads 0; a write to it sends the character.
const Register<Uart> Uart::kRegisters[] = {
    {"DR", DR, 0, 0, 0, nullptr, &Uart::Transmit},
    {"FR", FR, kFrTxEmpty | kFrRxEmpty, 0},
    {"IBRD", IBRD, 0, 0xFFFF},
    {"FBRD", FBRD, 0, 0x3F},
    {"LCRH", LCRH, 0, 0xFF},
    {"CTL", CTL, kCtlTxe | kCtlRxe, 0xFFFF},
    {"CC", CC, 0, 0xF},
};

Uart::Uart() : TableDevice(kRegisters) {}

std::uint32_t Uart::ibrd() const { return reg(IBRD); }
std::uint32_t Uart::fbrd() const { return reg(FBRD); }
std::uint32_t Uart::lcrh() const { return reg(LCRH); }
std::uint32_t Uart::ctl() const { return reg(CTL); }
std::uint32_t Uart::cc() const { return reg(CC); }

bool Uart::Enabled() const { return (ctl() & kCtlUartEn) != 0 && (ctl() & kCtlTxe) != 0; }

WriteEffect Uart::Transmit(std::uint32_t, std::uint32_t written) {
  if (!Enabled()) return {};
  return WriteEffect{static_cast<std::uint8_t>(written)};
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
