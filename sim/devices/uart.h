// One UART: divisors, line control, control and clock configuration, the
// transmitter in time (sim/devices/uart_transmitter.h), the receiver, the
// receive FIFO and the interrupts.
//
// A character written to DR enters the transmit FIFO, or is lost when it is
// full, and leaves as a frame on the transmit line at the rate the divisors
// give the baud clock. The receive line is sampled at the same rate and
// format (16 samples a bit, mid-bit, the start bit checked in its middle);
// each frame enters the 16-entry receive FIFO (one entry with FEN clear)
// with its errors, or overruns it when it is full. FR's TXFF, TXFE, BUSY,
// RXFE and RXFF follow the FIFOs and the shifter. RIS holds the interrupt
// sources, MIS = RIS & IM drives the UART's NVIC line. Where the lines go
// is the board's affair.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "sim/devices/register_block.h"
#include "sim/devices/uart_transmitter.h"
#include "sim/devices/uart_receiver.h"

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

// What the receiver has done since reset.
struct ReceiveCounts {
  std::uint64_t frames = 0;  // frames it sampled while enabled
  std::uint64_t overruns = 0;  // of those, lost to a full FIFO
  std::uint64_t framing_errors = 0, parity_errors = 0, breaks = 0;
};

class Uart : public TableDevice<Uart> {
 public:
  explicit Uart(const Clock& clock);

  bool Enabled() const;
  bool ReceiveEnabled() const;
  LineSettings Settings(std::uint32_t system_clock_hz) const;
  std::uint32_t ibrd() const;
  std::uint32_t fbrd() const;
  std::uint32_t lcrh() const;
  std::uint32_t ctl() const;
  std::uint32_t cc() const;

  // DR reads take the oldest received character.
  std::uint32_t Read(std::uint32_t offset, unsigned size) override;

  // The system clock feeds the baud clock when CC selects it.
  void SetSystemClock(std::uint32_t hz);
  // What the transmitter did up to now, in time order.
  void TakeEvents(std::vector<TxEvent>& out);
  // A frame on the receive line: its levels, bit k at `start` + `clock`.BitStart(k).
  // Frames come in time order, each at or after the time of the last call.
  void ReceiveFrame(Time start, std::uint16_t pattern, unsigned bits, const BitClock& clock);
  // When the UART next changes by itself; kNever when it waits for nothing.
  Time NextEvent() const;
  // MIS is not zero: the UART's interrupt line is asserted.
  bool InterruptAsserted() const { return MaskedInterrupts() != 0; }
  bool InterruptUnmasked() const;
  const UartTransmitter& transmitter() const { return tx_; }
  unsigned ReceiveFill() const { return static_cast<unsigned>(rx_fifo_.size()); }
  const ReceiveCounts& received() const { return counts_; }

 private:
  friend class TableDevice<Uart>;
  static const Register<Uart> kRegisters[];
  void OnReset();
  void BeforeAccess() { Advance(clock_.Now()); }
  void Advance(Time now);
  void Collect(Time now);
  void Enqueue(const ReceivedByte& b);
  std::uint32_t TakeData();
  WriteEffect Transmit(std::uint32_t old_value, std::uint32_t written);
  WriteEffect Reconfigure(std::uint32_t old_value, std::uint32_t written);
  WriteEffect ClearErrors(std::uint32_t old_value, std::uint32_t written);
  WriteEffect ClearInterrupts(std::uint32_t old_value, std::uint32_t written);
  WriteEffect Touch(std::uint32_t, std::uint32_t) { return WriteEffect::Changed(); }
  std::uint32_t Flags() const;
  std::uint32_t ReceiveStatus() const { return rsr_; }
  std::uint32_t RawInterrupts() const { return ris_; }
  std::uint32_t MaskedInterrupts() const;
  unsigned RxTrigger() const;
  unsigned TxTrigger() const;
  Time TimeoutAt() const;
  void Apply();  // hands the registers' settings to the transmitter and the receiver

  const Clock& clock_;
  UartTransmitter tx_;
  UartReceiver rx_;
  std::uint32_t system_hz_;  // told by the board whenever it changes
  std::vector<TxEvent> tx_events_;  // the transmitter's, not yet taken
  unsigned tx_fill_ = 0;            // the transmit FIFO's fill as its events tell it
  std::deque<ReceivedByte> arriving_;  // sampled, their stop bits still to come
  std::deque<std::uint16_t> rx_fifo_;  // data and DR's error bits
  bool overrun_ = false;               // the next character in carries OE
  std::uint32_t rsr_ = 0, ris_ = 0;
  Time rx_quiet_from_ = 0;  // the receive time-out counts from here
  std::uint64_t rx_num_ = 0, rx_den_ = 0;  // the receiver's sample tick as last applied
  FrameFormat rx_format_;
  ReceiveCounts counts_;
};

}  // namespace sim
