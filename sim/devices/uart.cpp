/*
 * Models a UART's registers on top of a transmitter and a receiver that run in simulated time.
 * Advance brings the state up to a given time: Collect turns transmitter events into interrupt
 * bits, then characters whose stop bit is due move from arriving_ to the receive FIFO. Line and
 * control settings pass through Apply to both halves. ReceiveFrame works ahead of the clock: it
 * samples a whole frame at once and leaves the result in arriving_ until its time comes.
 */
#include "sim/devices/uart.h"

#include <algorithm>

#include "platform/device/registers.h"

namespace sim {

using namespace dev::uart;

// DR's read takes from the receive FIFO (Uart::Read); a write hands the
// character to the transmitter. FR, RSR, RIS and MIS are derived at every
// read; ICR and ECR are written only, their ones clear.
const Register<Uart> Uart::kRegisters[] = {
    {"DR", DR, 0, 0, 0, nullptr, &Uart::Transmit, 0xFFFFF000u},
    {"RSR", RSR, 0, 0, 0, &Uart::ReceiveStatus, &Uart::ClearErrors},
    {"FR", FR, kFrTxEmpty | kFrRxEmpty, 0, 0, &Uart::Flags},
    {"IBRD", IBRD, 0, 0xFFFF, 0, nullptr, &Uart::Reconfigure, 0xFFFF0000u},
    {"FBRD", FBRD, 0, 0x3F, 0, nullptr, &Uart::Reconfigure, 0xFFFFFFC0u},
    {"LCRH", LCRH, 0, 0xFF, 0, nullptr, &Uart::Reconfigure, 0xFFFFFF00u},
    {"CTL", CTL, kCtlReset, 0xFFFF, 0, nullptr, &Uart::Reconfigure, 0xFFFF0000u},
    {"IFLS", IFLS, kIflsReset, kIflsWritable, 0, nullptr, &Uart::Touch},
    {"IM", IM, 0, kIntAll, 0, nullptr, &Uart::Touch},
    {"RIS", RIS, 0, 0, 0, &Uart::RawInterrupts},
    {"MIS", MIS, 0, 0, 0, &Uart::MaskedInterrupts},
    {"ICR", ICR, 0, 0, 0, nullptr, &Uart::ClearInterrupts},
    {"CC", CC, 0, 0xF, 0, nullptr, &Uart::Reconfigure, 0xFFFFFFF0u},
};

// The system clock runs on the internal oscillator from reset: the board
// tells the UART only of the changes after that.
Uart::Uart(const Clock& clock) : TableDevice(kRegisters), clock_(clock), system_hz_(dev::sysctl::kPioscHz) { OnReset(); }

std::uint32_t Uart::ibrd() const { return reg(IBRD); }
std::uint32_t Uart::fbrd() const { return reg(FBRD); }
std::uint32_t Uart::lcrh() const { return reg(LCRH); }
std::uint32_t Uart::ctl() const { return reg(CTL); }
std::uint32_t Uart::cc() const { return reg(CC); }

bool Uart::Enabled() const { return (ctl() & kCtlUartEn) != 0 && (ctl() & kCtlTxe) != 0; }
bool Uart::ReceiveEnabled() const { return (ctl() & kCtlUartEn) != 0 && (ctl() & kCtlRxe) != 0; }

void Uart::OnReset() {
  const Time now = clock_.Now();
  tx_.Reset(now);
  tx_events_.clear();
  tx_fill_ = 0;
  arriving_.clear();
  rx_fifo_.clear();
  overrun_ = false;
  rsr_ = ris_ = 0;
  rx_quiet_from_ = now;
  rx_num_ = rx_den_ = 0;
  rx_ = UartReceiver();
  // A new UartReceiver samples at its default rate. A den of 0 stops it, and as rx_den_ is 0 too,
  // the next Apply with a running clock sees a change and sets the real rate.
  rx_.SetTiming(now, {}, 1, 0);
  counts_ = {};
  Apply();
}

void Uart::SetSystemClock(std::uint32_t hz) {
  system_hz_ = hz;
  Apply();
}

void Uart::Apply() {
  const Time now = clock_.Now();
  const LineSettings s = Settings(system_hz_);
  const FrameFormat format{s.data_bits, s.parity, s.stop_bits};
  const BitClock bit_clock{s.clock_hz, ibrd() * 64 + fbrd(), (ctl() & kCtlHse) != 0};
  tx_.SetFormat(now, format, bit_clock);
  tx_.SetFifoEnabled(now, (lcrh() & kLcrhFen) != 0);
  tx_.SetEnabled(now, Enabled());
  // The receiver samples 16 times a bit: a tick is a sixteenth of the bit time.
  const std::uint64_t num = bit_clock.Running() ? std::uint64_t{bit_clock.divisor64} * (bit_clock.high_speed ? 8 : 16) : 0;
  // A clock of 16000000 Hz with IBRD 8 and FBRD 44 gives divisor64 8 * 64 + 44 = 556, num 556 * 16
  // = 8896 and den 16000000 * 64 * 16 = 16384000000: a tick of about 543 ns.
  const std::uint64_t den = bit_clock.Running() ? bit_clock.clock_hz * 64 * UartReceiver::kOversampling : 0;
  // SetTiming drops a frame under way, so a write that leaves rate and format as they were, such
  // as a change of an enable bit, must not reach it.
  if (num != rx_num_ || den != rx_den_ || !(format.data_bits == rx_format_.data_bits &&
                                            format.parity == rx_format_.parity && format.stop_bits == rx_format_.stop_bits)) {
    rx_num_ = num;
    rx_den_ = den;
    rx_format_ = format;
    rx_.SetTiming(now, format, num == 0 ? 1 : num, den);
  }
}

void Uart::Collect(Time now) {
  // Events before this index were handled by an earlier call and still wait for TakeEvents;
  // handling them again would repeat their interrupts.
  const std::size_t from = tx_events_.size();
  tx_.AdvanceTo(now, tx_events_);
  const bool eot = (ctl() & kCtlEot) != 0;
  for (std::size_t i = from; i < tx_events_.size(); ++i) {
    const TxEvent& e = tx_events_[i];
    if (e.kind == TxEvent::Kind::FifoFill) {
      // With a trigger of 8, a fall from 9 to 8 raises the interrupt and a rise from 8 to 9 clears
      // it. With FEN clear the trigger is 0: a write to an idle, running transmitter gives fills 1
      // and 0, which raises it at once.
      if (e.value < tx_fill_ && !eot && e.value <= TxTrigger()) ris_ |= kIntTx;  // drained to the level
      if (e.value > tx_fill_ && (eot || e.value > TxTrigger())) ris_ &= ~kIntTx;  // filled above it
      tx_fill_ = e.value;
    } else if (e.kind == TxEvent::Kind::FrameEnd && eot && tx_fill_ == 0) {
      ris_ |= kIntTx;  // the last stop bit has left the line
    }
  }
}

void Uart::Advance(Time now) {
  Collect(now);
  while (!arriving_.empty() && arriving_.front().at <= now) {
    const ReceivedByte b = arriving_.front();
    arriving_.pop_front();
    // Tested before Enqueue, which moves rx_quiet_from_ forward and would hide a time-out that
    // fell between two characters handled in one call.
    if (TimeoutAt() <= b.at) ris_ |= kIntRt;  // the time-out came before this character
    Enqueue(b);
  }
  if (TimeoutAt() <= now) ris_ |= kIntRt;
}

void Uart::TakeEvents(std::vector<TxEvent>& out) {
  Advance(clock_.Now());
  out.insert(out.end(), tx_events_.begin(), tx_events_.end());
  tx_events_.clear();
}

void Uart::ReceiveFrame(Time start, std::uint16_t pattern, unsigned bits, const BitClock& clock) {
  for (unsigned k = 0; k < bits; ++k) rx_.OnLevel(start + clock.BitStart(k), ((unsigned{pattern} >> k) & 1u) != 0);
  rx_.OnLevel(start + clock.BitStart(bits), true);  // idle after the frame
  // The bytes found may carry times ahead of the clock, so they wait in arriving_ for Advance.
  rx_.AdvanceTo(start + clock.BitStart(bits));
  for (const ReceivedByte& b : rx_.Take()) arriving_.push_back(b);
}

void Uart::Enqueue(const ReceivedByte& b) {
  if (!ReceiveEnabled()) return;
  ++counts_.frames;
  counts_.framing_errors += b.framing_error;
  counts_.parity_errors += b.parity_error;
  counts_.breaks += b.brk;
  rx_quiet_from_ = b.at;
  const bool fifo = (lcrh() & kLcrhFen) != 0;
  if (rx_fifo_.size() >= (fifo ? UartTransmitter::kFifoDepth : 1u)) {
    // The FIFO keeps what it holds; the character in the shift register is lost.
    ++counts_.overruns;
    overrun_ = true;
    rsr_ |= kRsrOe;
    ris_ |= kIntOe;
    return;
  }
  std::uint16_t entry = b.value;
  if (b.framing_error) entry |= kDrFe;
  if (b.parity_error) entry |= kDrPe;
  if (b.brk) entry |= kDrBe;
  // The lost character has no entry of its own, so the next one stored carries the mark; the
  // exchange clears it so that one entry gets it.
  if (std::exchange(overrun_, false)) entry |= kDrOe;
  rx_fifo_.push_back(entry);
  if (b.framing_error) ris_ |= kIntFe;
  if (b.parity_error) ris_ |= kIntPe;
  if (b.brk) ris_ |= kIntBe;
  if (rx_fifo_.size() >= RxTrigger()) ris_ |= kIntRx;
}

std::uint32_t Uart::Read(std::uint32_t offset, unsigned size) {
  // DR bypasses the table because reading it removes an entry: a read of any size within its word
  // takes one whole character.
  if ((offset & ~3u) != DR) return TableDevice::Read(offset, size);
  BeforeAccess();
  return NarrowRead(TakeData(), offset, size);
}

// An empty FIFO reads 0. RSR then holds the errors of the character read
// (and an overrun until cleared).
std::uint32_t Uart::TakeData() {
  if (rx_fifo_.empty()) return 0;
  const std::uint32_t entry = rx_fifo_.front();
  rx_fifo_.pop_front();
  rsr_ = (rsr_ & kRsrOe) | ((entry >> kDrErrorShift) & 0xFu);
  // The two receive interrupts clear at different levels: with a trigger of 8 the fall to 7 clears
  // RX, while the time-out stays until the FIFO is empty.
  if (rx_fifo_.size() < RxTrigger()) ris_ &= ~kIntRx;
  if (rx_fifo_.empty()) ris_ &= ~kIntRt;
  return entry;
}

std::uint32_t Uart::MaskedInterrupts() const { return ris_ & reg(IM); }
bool Uart::InterruptUnmasked() const { return reg(IM) != 0; }

Time Uart::TimeoutAt() const {
  // Once raised, the time-out gives no further time, else NextEvent would keep returning a moment
  // already past. The bit time comes from the transmitter's clock, which Apply sets from the same
  // divisors.
  if (rx_fifo_.empty() || (ris_ & kIntRt) != 0 || !tx_.clock().Running()) return kNever;
  return rx_quiet_from_ + tx_.clock().BitStart(kRxTimeoutBits);
}

Time Uart::NextEvent() const {
  Time next = std::min(tx_.NextEvent(), TimeoutAt());
  if (!arriving_.empty()) next = std::min(next, arriving_.front().at);
  return next;
}

unsigned Uart::RxTrigger() const {
  if ((lcrh() & kLcrhFen) == 0) return 1;
  // The selector is clamped to entry 4, so a field value of 6 picks the same level as 4.
  return kIflsEntries[std::min<std::uint32_t>((reg(IFLS) >> kIflsRxShift) & kIflsSelectMask, 4)];
}

unsigned Uart::TxTrigger() const {
  if ((lcrh() & kLcrhFen) == 0) return 0;
  return kIflsEntries[std::min<std::uint32_t>(reg(IFLS) & kIflsSelectMask, 4)];
}

WriteEffect Uart::Transmit(std::uint32_t, std::uint32_t written) {
  tx_.Write(clock_.Now(), static_cast<std::uint8_t>(written));  // taken or lost: the transmitter's events say which
  Collect(clock_.Now());
  return WriteEffect::Changed();
}

WriteEffect Uart::Reconfigure(std::uint32_t, std::uint32_t) {
  Apply();
  return WriteEffect::Changed();
}

WriteEffect Uart::ClearErrors(std::uint32_t, std::uint32_t) {
  rsr_ = 0;
  return {};
}

WriteEffect Uart::ClearInterrupts(std::uint32_t, std::uint32_t written) {
  // Clearing a raised time-out restarts the quiet period. Without this the old start would still
  // lie in the past and the next Advance would raise the interrupt again.
  if ((written & ris_ & kIntRt) != 0) rx_quiet_from_ = clock_.Now();
  ris_ &= ~(written & kIntAll);
  return WriteEffect::Changed();
}

std::uint32_t Uart::Flags() const {
  std::uint32_t fr = 0;
  if (tx_.FifoFull()) fr |= kFrTxFull;
  if (tx_.FifoEmpty()) fr |= kFrTxEmpty;
  if (tx_.Busy()) fr |= kFrBusy;
  if (rx_fifo_.empty()) fr |= kFrRxEmpty;
  if (rx_fifo_.size() >= ((lcrh() & kLcrhFen) != 0 ? UartTransmitter::kFifoDepth : 1u)) fr |= kFrRxFull;
  return fr;
}

std::string LineSettings::ClockName() const {
  switch (clock) {
    case BaudClock::InternalOscillator: return "internal oscillator";
    case BaudClock::SystemClock: return "system clock";
    case BaudClock::Other: break;
  }
  return "system clock (CC " + std::to_string(clock_code) + ")";
}

LineSettings Uart::Settings(std::uint32_t system_clock_hz) const {
  LineSettings s;
  const std::uint32_t line = lcrh();
  s.data_bits = 5 + ((line >> kLcrhWlenShift) & 3u);
  s.parity = (line & kLcrhPen) == 0 ? 'N' : (line & kLcrhEps) != 0 ? 'E' : 'O';
  s.stop_bits = (line & kLcrhStp2) != 0 ? 2 : 1;
  s.clock_code = cc();
  if (cc() == dev::uart::kClockPiosc) {
    s.clock_hz = dev::sysctl::kPioscHz;
    s.clock = BaudClock::InternalOscillator;
  } else {
    s.clock_hz = system_clock_hz;
    s.clock = cc() == dev::uart::kClockSystem ? BaudClock::SystemClock : BaudClock::Other;
  }
  const double divisor = ibrd() + fbrd() / 64.0;
  const double oversampling = (ctl() & kCtlHse) != 0 ? 8.0 : 16.0;
  if (divisor > 0 && s.clock_hz != 0) s.baud = s.clock_hz / (oversampling * divisor);
  return s;
}

}  // namespace sim
