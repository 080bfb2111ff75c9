/*
 * Turns written characters into timed line levels and queued events. Run does the work: it plays
 * out the frame on the line up to the given time and starts the next one while characters wait.
 * The setters call it before they change state, so that what lies before now follows the old
 * settings; AdvanceTo hands the events over.
 */
#include "sim/devices/uart_transmitter.h"

#include <bit>
#include <iterator>

namespace sim {

// For 0x41 in 8N1 the data give 0x41 << 1 = 0x82 and the stop bit sets bit 9, so the pattern is
// 0x282.
std::uint16_t UartTransmitter::Pattern(std::uint8_t c) const {
  const unsigned data = c & ((1u << format_.data_bits) - 1);
  std::uint32_t pattern = data << 1;  // bit 0, the start bit, is 0
  unsigned k = 1 + format_.data_bits;
  if (format_.parity != 'N') {
    const bool odd_ones = (std::popcount(data) & 1) != 0;
    const bool bit = format_.parity == 'E' ? odd_ones : !odd_ones;
    pattern |= std::uint32_t{bit} << k++;
  }
  for (unsigned s = 0; s < format_.stop_bits; ++s) pattern |= 1u << k++;
  return static_cast<std::uint16_t>(pattern);
}

void UartTransmitter::SetLevel(Time at, bool level) {
  if (level == level_) return;
  level_ = level;
  Emit(TxEvent::Kind::Level, at, level ? 1 : 0);
}

void UartTransmitter::StartFrame(Time at) {
  const std::uint8_t c = fifo_.front();
  fifo_.pop_front();
  Emit(TxEvent::Kind::FifoFill, at, FifoFill());
  Emit(TxEvent::Kind::FrameStart, at, c);
  // The frame copies clock and pattern, so SetFormat leaves a frame on the line unchanged.
  frame_ = Frame{at, clock_, Pattern(c), format_.BitsPerFrame(), 0};
}

void UartTransmitter::Run(Time now) {
  for (;;) {
    if (frame_) {
      Frame& f = *frame_;
      while (f.next_bit < f.bits && f.start + f.clock.BitStart(f.next_bit) <= now) {
        SetLevel(f.start + f.clock.BitStart(f.next_bit), ((unsigned{f.pattern} >> f.next_bit) & 1u) != 0);
        ++f.next_bit;
      }
      const Time end = f.start + f.clock.BitStart(f.bits);
      if (end > now) return;
      Emit(TxEvent::Kind::FrameEnd, end, 0);
      frame_.reset();
      if (!enabled_ || fifo_.empty() || !clock_.Running()) return;
      // Starts at the end of the last frame and not at now, which may be later; this keeps frames
      // free of gaps.
      StartFrame(end);
      continue;
    }
    if (enabled_ && !fifo_.empty() && clock_.Running()) {
      StartFrame(now);
      continue;
    }
    return;
  }
}

bool UartTransmitter::Write(Time now, std::uint8_t c) {
  Run(now);
  if (FifoFull()) {
    Emit(TxEvent::Kind::Lost, now, c);
    return false;
  }
  Emit(TxEvent::Kind::Accepted, now, c);
  fifo_.push_back(c);
  Emit(TxEvent::Kind::FifoFill, now, FifoFill());
  Run(now);
  return true;
}

void UartTransmitter::SetEnabled(Time now, bool enabled) {
  Run(now);
  enabled_ = enabled;
  Run(now);
}

void UartTransmitter::SetFifoEnabled(Time now, bool enabled) {
  Run(now);
  // Characters already held stay even if the depth falls from 16 to 1; FifoFull then holds until
  // they have drained.
  fifo_enabled_ = enabled;
}

void UartTransmitter::SetFormat(Time now, FrameFormat format, BitClock clock) {
  Run(now);
  format_ = format;
  clock_ = clock;
  Run(now);
}

void UartTransmitter::Reset(Time now) {
  Run(now);
  if (frame_) Emit(TxEvent::Kind::FrameEnd, now, 0);
  frame_.reset();
  if (!fifo_.empty()) {
    fifo_.clear();
    Emit(TxEvent::Kind::FifoFill, now, 0);
  }
  SetLevel(now, true);
  enabled_ = fifo_enabled_ = false;
}

void UartTransmitter::AdvanceTo(Time now, std::vector<TxEvent>& out) {
  Run(now);
  out.insert(out.end(), std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
}

}  // namespace sim
