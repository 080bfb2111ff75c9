// The receiving end of a serial line, as a terminal's UART sees it.
//
// It samples the line on its own clock at 16 times its own baud rate: a
// low sample while idle is taken as a start bit; the middle of the start
// bit (8 samples on) must still be low, else it was noise; then each data
// bit, the parity bit and the first stop bit are read in their middle,
// 16 samples apart. A low stop bit is a framing error; a frame of zeros
// with a low stop bit is a break, after which the receiver waits for the
// line to go high. After any other frame it hunts for the next start bit
// at once, so a transmitter off in rate or format gives the bytes a real
// receiver would assemble.
//
// The line is given as its changes in time order; between them it holds.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "sim/devices/uart_transmitter.h"
#include "sim/time.h"

namespace sim {

struct ReceiverSettings {
  std::uint32_t baud = 115200;
  FrameFormat format;  // 8N1
};

struct ReceivedByte {
  Time at;  // the middle of its stop bit
  std::uint8_t value;
  bool framing_error = false;
  bool parity_error = false;
  bool brk = false;
  bool operator==(const ReceivedByte&) const = default;
};

class UartReceiver {
 public:
  static constexpr unsigned kOversampling = 16;

  explicit UartReceiver(ReceiverSettings settings = {})
      : settings_(settings), tick_num_(1), tick_den_(std::uint64_t{kOversampling} * settings.baud) {}

  // A UART's own receiver: from `now` on it samples with the format given,
  // a sample every `num / den` seconds (a sixteenth of its bit time); a
  // frame under way is dropped. `den` 0 stops the sampling.
  void SetTiming(Time now, FrameFormat format, std::uint64_t num, std::uint64_t den);

  // The line goes to `level` at `at`; a sample taken at `at` sees the new level.
  void OnLevel(Time at, bool level);
  // Takes every sample before `now`.
  void AdvanceTo(Time now);
  // The line holds its level for good: takes the samples of a frame in progress.
  void Finish();

  // Received since the last call.
  std::vector<ReceivedByte> Take() { return std::exchange(received_, {}); }

  const ReceiverSettings& settings() const { return settings_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t framing_errors() const { return framing_errors_; }
  std::uint64_t parity_errors() const { return parity_errors_; }
  std::uint64_t breaks() const { return breaks_; }

 private:
  Time TickTime(std::uint64_t n) const {
    return static_cast<Time>(static_cast<unsigned __int128>(n) * tick_num_ * kSecond / tick_den_);
  }
  unsigned StopIndex() const;
  std::uint64_t CeilTick(Time t) const;
  void SampleBefore(Time t);
  void Sample(bool level);

  ReceiverSettings settings_;
  std::uint64_t tick_num_, tick_den_;  // a sample tick lasts tick_num_ / tick_den_ seconds
  bool level_ = true;
  bool in_frame_ = false;
  bool await_high_ = false;
  std::uint64_t hunt_from_ = 0;   // the first tick that may see a start bit
  std::uint64_t next_tick_ = 0;   // in a frame: the tick of the next sample
  unsigned sample_index_ = 0;     // 0 start, 1..D data, then parity, then stop
  std::uint32_t data_ = 0;
  bool parity_bit_ = false;
  std::vector<ReceivedByte> received_;
  std::uint64_t bytes_ = 0, framing_errors_ = 0, parity_errors_ = 0, breaks_ = 0;
};

}  // namespace sim
