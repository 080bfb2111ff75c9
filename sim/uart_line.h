// UART0's line on the wire. The UART's transmitter drives PA1 when the pin
// is routed to it (floating before); the terminal's receiver samples PA1
// with its own line settings. The terminal's transmitter drives PA0 with
// what it types, framed at those settings; the UART samples PA0 when the
// pin is routed to its receive input (high otherwise). The line keeps what was put on the wire (the
// characters, the instruction count at which the UART took each, the wire
// report) and hands each change of PA1 and of the FIFO fill to the
// waveform's signal, and each byte the terminal received to its callback.
//
// The line calls nothing back: its owner tells it the time (and the
// instruction count, for the record) whenever the devices may have moved.
// UART1 and UART2 lie on pins of ports the board does not model, so their
// frames go nowhere; their lost characters are traced all the same.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "sim/board_records.h"
#include "sim/devices/gpio.h"
#include "sim/devices/uart.h"
#include "sim/devices/uart_receiver.h"

namespace sim {

class UartLine {
 public:
  UartLine(const Options& options, std::array<Uart, kUartCount>& uarts, const Gpio& gpio);

  // What UART `index` did up to `now` goes on the wire and into the
  // receiver; `count` is the instructions executed by then.
  void Pump(unsigned index, Time now, std::uint64_t count);
  // PA1's routing may have changed (a GPIO write).
  void Route(Time now, std::uint64_t count);
  // After the run: the receiver finishes the frame it samples.
  void Finish(Time now);
  // When the terminal's side next changes (a frame, a byte due, a poll); kNever when never.
  Time NextEvent() const;
  // The core sleeps: a live terminal's poll may wait for keys a little.
  void SetIdle(bool idle) { idle_ = idle; }
  // Bytes the terminal typed: frames on PA0 from `at` on.
  void Type(Time at, const std::string& text);
  // Forgets the wire's record so far (before a call of one function of the image).
  void ClearRecord() {
    wire0_.clear();
    wire0_times_.clear();
  }

  // The characters whose frames UART0 put on PA1 (kept with Options::record).
  const std::string& wire0() const { return wire0_; }
  // The instruction count at which UART0 took each character of wire0().
  const std::vector<std::uint64_t>& wire0_times() const { return wire0_times_; }
  // The bytes the terminal received, and how it fared.
  const std::string& received0() const { return received0_; }
  const UartReceiver& terminal() const { return receiver_; }
  const WireReport& report() const { return report_; }
  WireReport& report() { return report_; }

 private:
  void SetPa1(Time at, std::uint32_t level);
  void PumpTerminal(Time now);
  void MarkReady(Time now);
  void Emit(Signal::Kind kind, Time at, std::uint32_t value);
  void Flush();
  void Trace(const std::string& line) const;
  void Deliver();

  const Options& options_;
  std::array<Uart, kUartCount>& uarts_;
  const Gpio& gpio_;
  UartReceiver receiver_;
  UartTransmitter typist_;  // the terminal's transmitter on PA0
  struct Key {
    Time at;
    std::uint8_t value;
  };
  std::deque<Key> typed_;  // bytes to type, in time order
  std::vector<TxEvent> typist_events_;
  std::vector<Signal> signals_;  // emitted, not yet handed on
  Time next_poll_ = 0;
  bool input_open_ = false, idle_ = false;
  bool pa0_routed_ = false;
  bool ready_ = false;  // UART0 has received with PA0 routed
  unsigned rx_fill_ = 0;  // UART0's receive FIFO as the waveform last showed it
  std::vector<TxEvent> events_;            // scratch, reused by every Pump
  std::deque<std::uint64_t> uart0_taken_;  // instruction counts of the characters UART0 holds
  std::optional<Time> frame_start_;        // of the frame on PA1
  std::uint32_t frame_value_ = 0;          // ... and its character
  std::uint32_t pa1_ = Signal::kFloating;
  bool pa1_routed_ = false;
  WireReport report_;
  std::string wire0_, received0_;
  std::vector<std::uint64_t> wire0_times_;
};

}  // namespace sim
