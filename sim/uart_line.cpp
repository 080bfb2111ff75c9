#include "sim/uart_line.h"

#include "platform/device/registers.h"
#include "sim/hex.h"

namespace sim {

UartLine::UartLine(const Options& options, std::array<Uart, kUartCount>& uarts, const Gpio& gpio)
    : options_(options), uarts_(uarts), gpio_(gpio), receiver_(options.terminal0) {}

void UartLine::Route(Time now, std::uint64_t count) {
  const unsigned tx_pin = dev::gpio::PinFunctionShift(dev::gpio::kPA1_U0TX) / 4;
  const bool routed = gpio_.PinRoutedTo(tx_pin, dev::gpio::PinFunctionCode(dev::gpio::kPA1_U0TX));
  if (routed == pa1_routed_) return;
  Pump(0, now, count);  // what the line did before the change
  pa1_routed_ = routed;
  SetPa1(now, routed ? (uarts_[0].transmitter().Level() ? 1u : 0u) : Signal::kFloating);
}

void UartLine::SetPa1(Time at, std::uint32_t level) {
  if (level == pa1_) return;
  pa1_ = level;
  Emit(Signal::Kind::PA1, at, level);
  // The terminal's input has a pull-up: a floating line reads high.
  receiver_.OnLevel(at, level != 0);
}

void UartLine::Pump(unsigned index, Time now, std::uint64_t count) {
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
  if (index != 0) return;
  receiver_.AdvanceTo(now);
  Deliver();
}

void UartLine::Finish(Time now) {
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

void UartLine::Emit(Signal::Kind kind, Time at, std::uint32_t value) const {
  if (options_.signal) options_.signal(Signal{kind, at, value});
}

void UartLine::Trace(const std::string& line) const {
  if (options_.trace) options_.trace(line);
}

}  // namespace sim
