/*
 * Feeds board signals into a VcdWriter. The constructor declares the variables and starts the dump
 * at once, so the choice made by `values` holds for the whole run.
 */
#include "sim/cli/waveform.h"

#include "platform/device/registers.h"

namespace sim {

Waveform::Waveform(const std::string& path, bool values, std::uint64_t limit)
    : vcd_(path, limit), values_(values) {
  using L = VcdWriter::Level;
  pa1_ = vcd_.AddWire("PA1", L::Floating);
  pa0_ = vcd_.AddWire("PA0", L::High);
  if (values_) {
    sysclk_ = vcd_.AddInteger("sysclk_hz", dev::sysctl::kPioscHz);
    tx_fifo_ = vcd_.AddInteger("uart0_tx_fifo", 0);
    rx_fifo_ = vcd_.AddInteger("uart0_rx_fifo", 0);
  }
  vcd_.Start();
}

void Waveform::Change(const Signal& s) {
  using K = Signal::Kind;
  using L = VcdWriter::Level;
  switch (s.kind) {
    case K::PA1:
    case K::PA0:
      vcd_.Change(s.at, s.kind == K::PA1 ? pa1_ : pa0_,
                  s.value == Signal::kFloating ? L::Floating : s.value != 0 ? L::High : L::Low);
      return;
    case K::SystemClock:
    case K::Uart0Fifo:
    case K::Uart0RxFifo: break;
  }
  // Without `values` the integer handles are still 0, which is PA1's handle; passing these signals
  // on would write numbers into that wire.
  if (!values_) return;
  vcd_.Change(s.at, s.kind == K::SystemClock ? sysclk_ : s.kind == K::Uart0Fifo ? tx_fifo_ : rx_fifo_, s.value);
}

}  // namespace sim
