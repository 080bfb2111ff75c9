#include "sim/uart_model.h"

#include <cstdio>

#include "platform/device/registers.h"

namespace sim {

using namespace dev::uart;

namespace {
constexpr std::uint32_t kCtlReset = kCtlTxe | kCtlRxe;
constexpr std::uint32_t kFrRxEmpty = 1u << 4;
}  // namespace

void UartModel::Reset() {
  ibrd_ = fbrd_ = lcrh_ = cc_ = 0;
  ctl_ = kCtlReset;
}

bool UartModel::Enabled() const { return (ctl_ & kCtlUartEn) != 0 && (ctl_ & kCtlTxe) != 0; }

bool UartModel::Transmit(std::uint8_t c) { return Enabled() && line_(c); }

std::uint32_t UartModel::Read(std::uint32_t offset, unsigned size) {
  const std::uint32_t word = offset & ~3u;
  std::uint32_t value = 0;
  if (word == DR) value = 0;
  // The transmitter sends at once and nothing is ever received.
  else if (word == FR) value = kFrTxEmpty | kFrRxEmpty;
  else if (word == IBRD) value = ibrd_;
  else if (word == FBRD) value = fbrd_;
  else if (word == LCRH) value = lcrh_;
  else if (word == CTL) value = ctl_;
  else if (word == CC) value = cc_;
  else throw ModelStop("read of UART" + std::to_string(index_) + " register " + RegisterName(offset) + ", which the board does not model");
  return NarrowRead(value, offset, size);
}

void UartModel::Write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t word = offset & ~3u;
  if (word == DR) Transmit(static_cast<std::uint8_t>(value));
  else if (word == FR) {}  // read-only
  else if (word == IBRD) ibrd_ = MergeWrite(ibrd_, offset, size, value) & 0xFFFF;
  else if (word == FBRD) fbrd_ = MergeWrite(fbrd_, offset, size, value) & 0x3F;
  else if (word == LCRH) lcrh_ = MergeWrite(lcrh_, offset, size, value) & 0xFF;
  else if (word == CTL) ctl_ = MergeWrite(ctl_, offset, size, value) & 0xFFFF;
  else if (word == CC) cc_ = MergeWrite(cc_, offset, size, value) & 0xF;
  else throw ModelStop("write of UART" + std::to_string(index_) + " register " + RegisterName(offset) + ", which the board does not model");
}

std::string UartModel::RegisterName(std::uint32_t offset) {
  switch (offset & ~3u) {
    case DR: return "DR";
    case FR: return "FR";
    case IBRD: return "IBRD";
    case FBRD: return "FBRD";
    case LCRH: return "LCRH";
    case CTL: return "CTL";
    case CC: return "CC";
    default: break;
  }
  char text[16];
  std::snprintf(text, sizeof text, "+0x%03x", offset);
  return text;
}

LineSettings UartModel::Settings(std::uint32_t system_clock_hz) const {
  LineSettings s;
  s.data_bits = 5 + ((lcrh_ >> kLcrhWlenShift) & 3u);
  s.parity = (lcrh_ & kLcrhPen) == 0 ? 'N' : (lcrh_ & kLcrhEps) != 0 ? 'E' : 'O';
  s.stop_bits = (lcrh_ & kLcrhStp2) != 0 ? 2 : 1;
  if (cc_ == kClockPiosc) {
    s.clock_hz = dev::sysctl::kPioscHz;
    s.clock_source = "internal oscillator";
  } else {
    s.clock_hz = system_clock_hz;
    s.clock_source = cc_ == kClockSystem ? "system clock" : "system clock (CC " + std::to_string(cc_) + ")";
  }
  const double divisor = ibrd_ + fbrd_ / 64.0;
  const double oversampling = (ctl_ & kCtlHse) != 0 ? 8.0 : 16.0;
  if (divisor > 0 && s.clock_hz != 0) s.baud = s.clock_hz / (oversampling * divisor);
  return s;
}

}  // namespace sim
