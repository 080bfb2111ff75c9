// One UART: divisors, line control, control and clock configuration, and
// the transmitter in time (sim/devices/uart_transmitter.h): a character
// written to DR enters the transmit FIFO, or is lost when it is full, and
// leaves as a frame on the transmit line at the rate the divisors give the
// baud clock. FR's TXFF, TXFE and BUSY follow the FIFO and the shifter.
// Nothing is ever received. Where the line goes is the board's affair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/devices/register_block.h"
#include "sim/devices/uart_transmitter.h"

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
  explicit Uart(const Clock& clock);

  bool Enabled() const;
  LineSettings Settings(std::uint32_t system_clock_hz) const;
  std::uint32_t ibrd() const;
  std::uint32_t fbrd() const;
  std::uint32_t lcrh() const;
  std::uint32_t ctl() const;
  std::uint32_t cc() const;

  // The system clock feeds the baud clock when CC selects it.
  void SetSystemClock(std::uint32_t hz);
  // What the transmitter did up to now, in time order.
  void TakeEvents(std::vector<TxEvent>& out) { tx_.AdvanceTo(clock_.Now(), out); }
  // When the transmitter next changes by itself; kNever when it waits for nothing.
  Time NextEvent() const { return tx_.NextEvent(); }
  const UartTransmitter& transmitter() const { return tx_; }

 private:
  friend class TableDevice<Uart>;
  static const Register<Uart> kRegisters[];
  void OnReset();
  void BeforeAccess() { tx_.Update(clock_.Now()); }
  WriteEffect Transmit(std::uint32_t old_value, std::uint32_t written);
  WriteEffect Reconfigure(std::uint32_t old_value, std::uint32_t written);
  std::uint32_t Flags() const;
  void Apply();  // hands the registers' settings to the transmitter

  const Clock& clock_;
  UartTransmitter tx_;
  std::uint32_t system_hz_;  // told by the board whenever it changes
};

}  // namespace sim
