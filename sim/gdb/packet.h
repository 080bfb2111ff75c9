// The framing of the GDB remote protocol: "$payload#xx" packets with a
// modulo-256 checksum, '+'/'-' acknowledgements, the 0x03 interrupt byte,
// and the '}' escape of binary data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::gdb {

// The largest packet we accept and announce in qSupported (PacketSize).
inline constexpr std::size_t kPacketSize = 0x4000;

inline constexpr char kInterrupt = 0x03;
inline constexpr char kEscape = '}';
inline constexpr std::uint8_t kEscapeXor = 0x20;

std::uint8_t Checksum(std::string_view payload);
// "$" payload "#" checksum, with the bytes that would end or escape a packet escaped.
std::string Frame(std::string_view payload);

// Lower-case hex of bytes, and back; nullopt on an odd length or a non-hex digit.
std::string ToHex(const std::vector<std::uint8_t>& bytes);
std::string ToHex(std::string_view text);
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view hex);
// A hex number of 1 to 8 digits; nullopt otherwise.
std::optional<std::uint32_t> ParseHex32(std::string_view hex);
// The binary data of X and vFlashWrite with its escapes removed; nullopt when
// it ends in a lone escape.
std::optional<std::vector<std::uint8_t>> Unescape(std::string_view data);

// Turns the byte stream from the client into events, one byte at a time.
class PacketReader {
 public:
  struct Event {
    enum class Kind {
      Packet,       // a packet with a good checksum: ack it and answer
      BadChecksum,  // NAK it: the client sends it again
      Oversized,    // longer than kPacketSize: ack it and answer with an error
      Interrupt,    // 0x03 between packets
      Ack,
      Nak,          // the client asks for our last packet again
    } kind;
    std::string payload;  // for Packet
  };

  std::optional<Event> Feed(char c);
  // True while a packet has begun and not ended.
  bool InPacket() const { return state_ != State::Idle; }

 private:
  enum class State { Idle, Payload, Check1, Check2 };
  State state_ = State::Idle;
  std::string payload_;
  std::uint8_t sum_ = 0;  // of every payload byte, kept or not
  bool oversized_ = false;
  char check_hi_ = 0;
};

}  // namespace sim::gdb
