// One UART: divisors, line control, control and clock configuration, and
// the transmitter, which puts a character out when the UART is enabled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/peripheral.h"

namespace sim {

struct LineSettings {
  unsigned data_bits = 0;
  char parity = 'N';  // N, E or O
  unsigned stop_bits = 0;
  std::uint32_t clock_hz = 0;  // the baud clock the divisors divide
  std::string clock_source;    // "internal oscillator" or "system clock"
  double baud = 0;             // the real line rate; 0 without divisor or clock
};

class UartModel {
 public:
  // `line` receives each character the transmitter sends and tells whether
  // it reached the wire (the pin may not be routed to the UART).
  using Line = std::function<bool(std::uint8_t)>;

  UartModel(unsigned index, Line line) : index_(index), line_(std::move(line)) { Reset(); }

  void Reset();
  std::uint32_t Read(std::uint32_t offset, unsigned size);
  void Write(std::uint32_t offset, unsigned size, std::uint32_t value);
  static std::string RegisterName(std::uint32_t offset);

  // Hands a character to the transmitter; true when it went on the wire.
  bool Transmit(std::uint8_t c);
  bool Enabled() const;
  LineSettings Settings(std::uint32_t system_clock_hz) const;
  unsigned index() const { return index_; }
  std::uint32_t ibrd() const { return ibrd_; }
  std::uint32_t fbrd() const { return fbrd_; }
  std::uint32_t lcrh() const { return lcrh_; }
  std::uint32_t ctl() const { return ctl_; }
  std::uint32_t cc() const { return cc_; }

 private:
  unsigned index_;
  Line line_;
  std::uint32_t ibrd_ = 0, fbrd_ = 0, lcrh_ = 0, ctl_ = 0, cc_ = 0;
};

}  // namespace sim
