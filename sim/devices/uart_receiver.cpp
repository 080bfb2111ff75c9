/*
 * Samples a line given as level changes and assembles characters from the samples. While sampling
 * is on, the calls that move time go through SampleBefore, which takes the samples due under the
 * old level before a new one applies. Ticks are counted from time zero, so rounding errors do not
 * add up from sample to sample.
 */
#include "sim/devices/uart_receiver.h"

#include <algorithm>
#include <bit>

namespace sim {

std::uint64_t UartReceiver::CeilTick(Time t) const {
  // Time multiplied by rate may exceed 64 bits. Rounding up gives the first tick not before t.
  const unsigned __int128 per = static_cast<unsigned __int128>(tick_num_) * kSecond;
  return static_cast<std::uint64_t>((static_cast<unsigned __int128>(t) * tick_den_ + per - 1) / per);
}

unsigned UartReceiver::StopIndex() const {
  const FrameFormat& f = settings_.format;
  return 1 + f.data_bits + (f.parity == 'N' ? 0 : 1);
}

void UartReceiver::SetTiming(Time now, FrameFormat format, std::uint64_t num, std::uint64_t den) {
  if (tick_den_ != 0) SampleBefore(now);
  settings_.format = format;
  tick_num_ = num;
  tick_den_ = den;
  in_frame_ = false;
  await_high_ = false;
  if (den != 0) hunt_from_ = CeilTick(now);
}


void UartReceiver::OnLevel(Time at, bool level) {
  if (tick_den_ == 0) {
    level_ = level;
    return;
  }
  SampleBefore(at);
  if (level == level_) return;
  level_ = level;
  if (level) await_high_ = false;
  else if (!in_frame_) hunt_from_ = std::max(hunt_from_, CeilTick(at));
}

void UartReceiver::AdvanceTo(Time now) {
  if (tick_den_ != 0) SampleBefore(now);
}

void UartReceiver::Finish() { AdvanceTo(kNever); }

void UartReceiver::SampleBefore(Time t) {
  for (;;) {
    if (!in_frame_) {
      if (level_ || await_high_) return;  // idle: only a falling edge starts anything
      in_frame_ = true;
      sample_index_ = 0;
      data_ = 0;
      // Hunting from tick 100, the start bit is checked at 108 and the first data bit at 124; for
      // 8N1 the stop bit falls at 252.
      next_tick_ = hunt_from_ + kOversampling / 2;
    }
    const Time at = TickTime(next_tick_);
    // A sample exactly at t waits for the level that starts there.
    if (at >= t) return;
    Sample(level_);
  }
}

void UartReceiver::Sample(bool level) {
  const FrameFormat& f = settings_.format;
  const unsigned data_end = 1 + f.data_bits;
  const unsigned stop_index = StopIndex();
  const std::uint64_t tick = next_tick_;
  next_tick_ += kOversampling;
  if (sample_index_ == 0) {
    if (level) {  // high in the middle of the start bit: noise, hunt again
      in_frame_ = false;
      hunt_from_ = tick + 1;
      return;
    }
  } else if (sample_index_ < data_end) {
    data_ |= std::uint32_t{level} << (sample_index_ - 1);
  } else if (sample_index_ < stop_index) {
    parity_bit_ = level;
  } else {
    ReceivedByte r{TickTime(tick), static_cast<std::uint8_t>(data_)};
    r.framing_error = !level;
    if (f.parity != 'N') {
      const bool odd_ones = (std::popcount(data_) & 1) != 0;
      r.parity_error = parity_bit_ != (f.parity == 'E' ? odd_ones : !odd_ones);
    }
    r.brk = !level && data_ == 0 && (f.parity == 'N' || !parity_bit_);
    ++bytes_;
    framing_errors_ += r.framing_error;
    parity_errors_ += r.parity_error;
    breaks_ += r.brk;
    received_.push_back(r);
    in_frame_ = false;
    hunt_from_ = tick + 1;
    // The line is still low after a break; without this wait it would be read as one break after
    // another.
    await_high_ = r.brk;
    return;
  }
  ++sample_index_;
}

}  // namespace sim
