#include "sim/uart_line.h"

#include <algorithm>

#include "platform/device/registers.h"
#include "sim/hex.h"

namespace sim {

// The terminal's transmitter: a bit is 1/baud, a 4/64 divisor of a
// `baud` clock with 16 periods a bit.
UartLine::UartLine(const Options& options, std::array<Uart, kUartCount>& uarts, const Gpio& gpio)
    : options_(options), uarts_(uarts), gpio_(gpio), receiver_(options.terminal0) {
  typist_.SetFormat(0, options.terminal0.format, BitClock{options.terminal0.baud, 4, false});
  typist_.SetFifoEnabled(0, true);
  typist_.SetEnabled(0, true);
  for (const TypedText& t : options.typed0) Type(t.at, t.text);
  std::stable_sort(typed_.begin(), typed_.end(), [](const Key& a, const Key& b) { return a.at < b.at; });
  input_open_ = static_cast<bool>(options.poll_input0);
}

void UartLine::Type(Time at, const std::string& text) {
  for (const char c : text) typed_.push_back({at, static_cast<std::uint8_t>(c)});
}

// Bytes waiting for the console to be up start now.
void UartLine::MarkReady(Time now) {
  if (ready_ || !pa0_routed_ || !uarts_[0].ReceiveEnabled()) return;
  ready_ = true;
  for (Key& k : typed_)
    if (k.at == kWhenReady) k.at = now;
}

Time UartLine::NextEvent() const {
  Time next = typist_.NextEvent();
  if (!typed_.empty() && !typist_.FifoFull()) next = std::min(next, typed_.front().at);
  if (input_open_) next = std::min(next, next_poll_);
  return next;
}

// The terminal types what is due: a byte enters its transmitter at its
// time, or when the transmitter has room, and goes out as a frame on PA0,
// which the UART samples when the pin is its receive input.
void UartLine::PumpTerminal(Time now) {
  MarkReady(now);
  if (input_open_ && now >= next_poll_) {
    std::string keys;
    input_open_ = options_.poll_input0(now, idle_, keys);
    Type(now, keys);
    next_poll_ = now + kInputPoll;
  }
  while (!typed_.empty() && typed_.front().at <= now) {
    Time at = typed_.front().at;
    if (typist_.FifoFull()) {
      at = typist_.NextEvent();  // the frame on the line ends, the next starts: room
      if (at > now) break;
      typist_.Update(at);
    }
    typist_.Write(std::max(at, typed_.front().at), typed_.front().value);
    typed_.pop_front();
  }
  typist_events_.clear();
  typist_.AdvanceTo(now, typist_events_);
  for (const TxEvent& e : typist_events_) {
    if (e.kind == TxEvent::Kind::Level) Emit(Signal::Kind::PA0, e.at, e.value);
    if (e.kind == TxEvent::Kind::FrameStart && pa0_routed_)
      uarts_[0].ReceiveFrame(e.at, typist_.Pattern(static_cast<std::uint8_t>(e.value)),
                             typist_.format().BitsPerFrame(), typist_.clock());
  }
}

void UartLine::Route(Time now, std::uint64_t count) {
  const unsigned rx_pin = dev::gpio::PinFunctionShift(dev::gpio::kPA0_U0RX) / 4;
  pa0_routed_ = gpio_.PinRoutedTo(rx_pin, dev::gpio::PinFunctionCode(dev::gpio::kPA0_U0RX));
  MarkReady(now);
  const unsigned tx_pin = dev::gpio::PinFunctionShift(dev::gpio::kPA1_U0TX) / 4;
  const bool routed = gpio_.PinRoutedTo(tx_pin, dev::gpio::PinFunctionCode(dev::gpio::kPA1_U0TX));
  if (routed == pa1_routed_) return;
  Pump(0, now, count);  // what the line did before the change
  pa1_routed_ = routed;
  SetPa1(now, routed ? (uarts_[0].transmitter().Level() ? 1u : 0u) : Signal::kFloating);
  Flush();
}

void UartLine::SetPa1(Time at, std::uint32_t level) {
  if (level == pa1_) return;
  pa1_ = level;
  Emit(Signal::Kind::PA1, at, level);
  // The terminal's input has a pull-up: a floating line reads high.
  receiver_.OnLevel(at, level != 0);
}

void UartLine::Pump(unsigned index, Time now, std::uint64_t count) {
  if (index == 0) PumpTerminal(now);
  events_.clear();
  uarts_[index].TakeEvents(events_);
  for (const TxEvent& e : events_) {
    if (e.kind == TxEvent::Kind::Lost)
      Trace("  UART" + std::to_string(index) + ": " + Hex(e.value) + " lost: the transmit FIFO is full");
    if (index != 0) continue;
    switch (e.kind) {
      case TxEvent::Kind::Accepted: uart0_taken_.push_back(count); break;
      case TxEvent::Kind::Lost: break;
      case TxEvent::Kind::Level:
        if (pa1_routed_) SetPa1(e.at, e.value);
        break;
      case TxEvent::Kind::FifoFill: Emit(Signal::Kind::Uart0Fifo, e.at, e.value); break;
      case TxEvent::Kind::FrameStart: {
        const std::uint64_t taken = uart0_taken_.empty() ? count : uart0_taken_.front();
        if (!uart0_taken_.empty()) uart0_taken_.pop_front();
        if (!pa1_routed_) {
          Trace("  UART0: " + Hex(e.value) + " not on the wire: transmit pin not routed to the UART");
          break;
        }
        if (options_.record) {
          wire0_.push_back(static_cast<char>(e.value));
          wire0_times_.push_back(taken);
        }
        ++report_.frames;
        if (!report_.first_start) report_.first_start = e.at;
        frame_start_ = e.at;
        frame_value_ = e.value;
        break;
      }
      case TxEvent::Kind::FrameEnd:
        if (frame_start_) {
          report_.busy += e.at - *frame_start_;
          report_.last_stop = e.at;
          if (options_.event) options_.event(RunEvent{RunEvent::Kind::Frame, *frame_start_, e.at, frame_value_, {}});
          frame_start_.reset();
        }
        break;
    }
  }
  if (index != 0) return Flush();
  if (const unsigned fill = uarts_[0].ReceiveFill(); fill != rx_fill_) {
    rx_fill_ = fill;
    Emit(Signal::Kind::Uart0RxFifo, now, fill);
  }
  Flush();
  receiver_.AdvanceTo(now);
  Deliver();
}

void UartLine::Finish(Time now) {
  Flush();
  receiver_.Finish();
  Deliver();
  report_.end = now;
}

void UartLine::Deliver() {
  for (const ReceivedByte& b : receiver_.Take()) {
    if (options_.record) received0_.push_back(static_cast<char>(b.value));
    if (options_.received0) options_.received0(b);
  }
}

// The terminal's and the UART's changes up to now come in two runs: the
// waveform takes them merged in time order.
void UartLine::Emit(Signal::Kind kind, Time at, std::uint32_t value) {
  if (options_.signal) signals_.push_back(Signal{kind, at, value});
}

void UartLine::Flush() {
  std::stable_sort(signals_.begin(), signals_.end(), [](const Signal& a, const Signal& b) { return a.at < b.at; });
  for (const Signal& s : signals_) options_.signal(s);
  signals_.clear();
}

void UartLine::Trace(const std::string& line) const {
  if (options_.trace) options_.trace(line);
}

}  // namespace sim
