// One UART: divisors, line control, control and clock configuration, and
// the transmitter, which sends a character written to DR when the UART is
// enabled. The write says what was sent; where it goes is the board's affair.
#pragma once

#include <cstdint>
#include <string>

#include "sim/devices/register_block.h"

namespace sim {

// Where the baud clock comes from (the CC register).
enum class BaudClock { InternalOscillator, SystemClock, Other };

struct LineSettings {
  unsigned data_bits = 0;
  char parity = 'N';  // N, E or O
  unsigned stop_bits = 0;
  std::uint32_t clock_hz = 0;  // the baud clock the divisors divide
  BaudClock clock = BaudClock::SystemClock;
  std::uint32_t clock_code = 0;  // the CC value
  double baud = 0;               // the real line rate; 0 without divisor or clock
  // "internal oscillator", "system clock" or "system clock (CC n)".
  std::string ClockName() const;
};

class Uart : public TableDevice<Uart> {
 public:
  Uart();

  bool Enabled() const;
  LineSettings Settings(std::uint32_t system_clock_hz) const;
  std::uint32_t ibrd() const;
  std::uint32_t fbrd() const;
  std::uint32_t lcrh() const;
  std::uint32_t ctl() const;
  std::uint32_t cc() const;

 private:
  friend class TableDevice<Uart>;
  static const Register<Uart> kRegisters[];
  WriteEffect Transmit(std::uint32_t old_value, std::uint32_t written);
};

}  // namespace sim
