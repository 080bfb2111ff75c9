// A UART's transmitter in time: the transmit FIFO, the shift register and
// the frames they put on the transmit line.
//
// A character written while the FIFO is full is lost. A frame is 1 start
// bit, the data bits (least significant first), an optional parity bit and
// 1 or 2 stop bits, each one bit time long at the rate the baud divisor
// gives the UART's clock. A frame takes the line format and the bit time in
// force when it starts; frames follow each other without a gap while the
// FIFO holds characters and the transmitter is enabled. Disabling lets the
// frame on the line finish and keeps the rest in the FIFO.
//
// The transmitter knows no registers and no board: its owner tells it the
// time with every call and collects what happened, in time order, from
// AdvanceTo().
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "sim/time.h"

namespace sim {

struct FrameFormat {
  unsigned data_bits = 8;  // 5 to 8
  char parity = 'N';       // N, E or O
  unsigned stop_bits = 1;  // 1 or 2
  unsigned BitsPerFrame() const { return 1 + data_bits + (parity == 'N' ? 0 : 1) + stop_bits; }
};

// The bit time of a UART: divisor (IBRD + FBRD/64) of its clock, with 16
// clock periods of the divided clock a bit (8 with high-speed mode).
struct BitClock {
  std::uint64_t clock_hz = 0;
  std::uint32_t divisor64 = 0;  // IBRD * 64 + FBRD
  bool high_speed = false;
  bool Running() const { return clock_hz != 0 && divisor64 != 0; }
  // The time from the start of a frame to the start of its bit `k`.
  Time BitStart(unsigned k) const {
    return Periods(std::uint64_t{k} * divisor64 * (high_speed ? 8 : 16), clock_hz * 64);
  }
  // The line rate in millibaud (bits per 1000 s), rounded down; 0 when not running.
  std::uint64_t MilliBaud() const {
    return Running() ? clock_hz * 64 * 1000 / (std::uint64_t{divisor64} * (high_speed ? 8 : 16)) : 0;
  }
};

struct TxEvent {
  enum class Kind : std::uint8_t {
    Level,       // the transmit line changes to `value` (0 or 1)
    FifoFill,    // the FIFO now holds `value` characters
    FrameStart,  // a frame of character `value` starts (its start bit)
    FrameEnd,    // the frame's last stop bit ends
    Accepted,    // the FIFO took character `value`
    Lost,        // character `value` was written to a full FIFO
  };
  Kind kind;
  Time at;
  std::uint32_t value;
  bool operator==(const TxEvent&) const = default;
};

class UartTransmitter {
 public:
  static constexpr unsigned kFifoDepth = 16;

  // All of these bring the transmitter to `now` first; the events they
  // cause wait in the queue for AdvanceTo.
  // False when the FIFO was full: the character is lost.
  bool Write(Time now, std::uint8_t c);
  void SetEnabled(Time now, bool enabled);
  // Without the FIFO the transmitter holds one character.
  void SetFifoEnabled(Time now, bool enabled);
  // Format and bit time of the frames that start from now on.
  void SetFormat(Time now, FrameFormat format, BitClock clock);
  // Empties the FIFO and the shifter at once, the line idle (a reset).
  void Reset(Time now);

  // Runs the transmitter up to `now`; what happened waits for AdvanceTo.
  void Update(Time now) { Run(now); }
  // Runs the transmitter up to `now` and appends to `out` what happened
  // until then, in time order. Times passed to the transmitter never go back.
  void AdvanceTo(Time now, std::vector<TxEvent>& out);
  // When the transmitter next changes state by itself (the end of the frame
  // on the line); kNever when it waits for nothing.
  Time NextEvent() const { return frame_ ? frame_->start + frame_->clock.BitStart(frame_->bits) : kNever; }

  // The state as of the last call.
  unsigned FifoFill() const { return static_cast<unsigned>(fifo_.size()); }
  bool FifoFull() const { return fifo_.size() >= Depth(); }
  bool FifoEmpty() const { return fifo_.empty(); }
  bool Busy() const { return frame_.has_value() || !fifo_.empty(); }
  bool Shifting() const { return frame_.has_value(); }
  bool Level() const { return level_; }
  const FrameFormat& format() const { return format_; }
  const BitClock& clock() const { return clock_; }
  // Bit k: the line level during bit k of the frame of `c` in the current format.
  std::uint16_t Pattern(std::uint8_t c) const;

 private:
  struct Frame {
    Time start;
    BitClock clock;
    std::uint16_t pattern;  // bit k: the line level during bit k
    unsigned bits;
    unsigned next_bit;      // the first bit not yet reported
  };
  unsigned Depth() const { return fifo_enabled_ ? kFifoDepth : 1; }
  void Run(Time now);
  void StartFrame(Time at);
  void Emit(TxEvent::Kind kind, Time at, std::uint32_t value) { pending_.push_back({kind, at, value}); }
  void SetLevel(Time at, bool level);

  std::deque<std::uint8_t> fifo_;
  std::optional<Frame> frame_;
  FrameFormat format_;
  BitClock clock_;
  bool enabled_ = false, fifo_enabled_ = false;
  bool level_ = true;  // idle high
  std::vector<TxEvent> pending_;
};

}  // namespace sim
