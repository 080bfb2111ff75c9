/*
 * Converts between raw bytes and the protocol's text forms, and rebuilds packets from a stream
 * that may be cut anywhere. Outgoing payloads are escaped, summed and wrapped in one go; incoming
 * ones pass through a four-state reader that leaves escapes in place, so callers run Unescape on
 * binary data themselves. The reader sums the bytes as received, which matches Frame summing the
 * body after escaping.
 */
#include "sim/gdb/packet.h"

namespace sim::gdb {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '*' is included because it introduces run-length encoding in the protocol's replies.
bool NeedsEscape(char c) { return c == '$' || c == '#' || c == kEscape || c == '*'; }

}  // namespace

std::uint8_t Checksum(std::string_view payload) {
  unsigned sum = 0;
  for (const char c : payload) sum += static_cast<std::uint8_t>(c);
  return static_cast<std::uint8_t>(sum & 0xFFu);
}

std::string Frame(std::string_view payload) {
  std::string body;
  body.reserve(payload.size() + 8);
  for (const char c : payload) {
    if (NeedsEscape(c)) {
      body.push_back(kEscape);
      // '#' (0x23) goes out as '}' followed by 0x03; the same XOR in Unescape restores it.
      body.push_back(static_cast<char>(static_cast<std::uint8_t>(c) ^ kEscapeXor));
    } else {
      body.push_back(c);
    }
  }
  const std::uint8_t sum = Checksum(body);
  // "OK" sums to 0x4F + 0x4B = 0x9A and becomes "$OK#9a".
  return "$" + body + "#" + kDigits[sum >> 4] + kDigits[sum & 0xFu];
}

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xFu]);
  }
  return out;
}

std::string ToHex(std::string_view text) { return ToHex(std::vector<std::uint8_t>(text.begin(), text.end())); }

std::optional<std::vector<std::uint8_t>> FromHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(hex.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::optional<std::uint32_t> ParseHex32(std::string_view hex) {
  // Eight digits fill 32 bits; a ninth would shift the first one out unnoticed.
  if (hex.empty() || hex.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : hex) {
    const int d = HexValue(c);
    if (d < 0) return std::nullopt;
    v = v << 4 | static_cast<std::uint32_t>(d);
  }
  return v;
}

std::optional<std::vector<std::uint8_t>> Unescape(std::string_view data) {
  std::vector<std::uint8_t> out;
  out.reserve(data.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] != kEscape) {
      out.push_back(static_cast<std::uint8_t>(data[i]));
      continue;
    }
    if (++i == data.size()) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(data[i]) ^ kEscapeXor));
  }
  return out;
}

std::optional<PacketReader::Event> PacketReader::Feed(char c) {
  using K = Event::Kind;
  switch (state_) {
    case State::Idle:
      if (c == '$') {
        state_ = State::Payload;
        payload_.clear();
        sum_ = 0;
        oversized_ = false;
      } else if (c == kInterrupt) {
        // Only Idle takes 0x03 as the interrupt; within a packet it is payload, since escaped
        // binary data can contain it.
        return Event{K::Interrupt, {}};
      } else if (c == '+') {
        return Event{K::Ack, {}};
      } else if (c == '-') {
        return Event{K::Nak, {}};
      }
      return std::nullopt;  // noise between packets
    case State::Payload:
      if (c == '#') {
        state_ = State::Check1;
      } else if (c == '$') {
        payload_.clear();  // a new start: the client gave up on the packet before
        sum_ = 0;
        oversized_ = false;
      } else {
        sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
        if (payload_.size() < kPacketSize) payload_.push_back(c);
        else oversized_ = true;
      }
      return std::nullopt;
    case State::Check1:
      check_hi_ = c;
      state_ = State::Check2;
      return std::nullopt;
    case State::Check2: {
      state_ = State::Idle;
      const int hi = HexValue(check_hi_), lo = HexValue(c);
      // The checksum is tested before the size, so a long packet damaged on the way is sent again
      // rather than refused.
      if (hi < 0 || lo < 0 || sum_ != (hi << 4 | lo)) return Event{K::BadChecksum, {}};
      if (oversized_) return Event{K::Oversized, {}};
      // The moved-from payload_ needs no reset here, because the next '$' clears it before use.
      return Event{K::Packet, std::move(payload_)};
    }
  }
  return std::nullopt;
}

}  // namespace sim::gdb
