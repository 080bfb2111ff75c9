// A transport for the GDB server's tests and fuzzer that plays a client
// from a script, and keeps what the server sent.
#pragma once

#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/gdb/packet.h"
#include "sim/gdb/session.h"

namespace gdbtest {

// The script is a list of chunks. A halted server
// (Receive waiting) gets the next chunk; a running one (Receive not waiting)
// gets only a chunk marked as sent while the core runs, else nothing. At the
// end of the script, or at a Gone chunk, the client has gone.
struct Chunk {
  std::string bytes;
  bool while_running = false;
  bool gone = false;
};

inline Chunk Running(std::string bytes) { return Chunk{std::move(bytes), true, false}; }
inline const Chunk kGoneWhileRunning{{}, true, true};

class ScriptedTransport : public sim::gdb::Transport {
 public:
  explicit ScriptedTransport(std::deque<Chunk> chunks) : chunks_(std::move(chunks)) {}
  void Send(std::string_view bytes) override { sent.append(bytes); }
  std::optional<std::string> Receive(bool wait) override {
    if (chunks_.empty()) return wait ? std::nullopt : std::optional<std::string>(std::string());
    if (!wait && !chunks_.front().while_running) return std::string();
    Chunk c = std::move(chunks_.front());
    chunks_.pop_front();
    if (c.gone) {
      chunks_.clear();
      return std::nullopt;
    }
    return std::move(c.bytes);
  }
  std::size_t left() const { return chunks_.size(); }

  std::string sent;

 private:
  std::deque<Chunk> chunks_;
};

// A client's packet with the ack of our last reply in front, as GDB sends
// it. The payload goes as it stands: binary data comes escaped already.
inline Chunk Packet(std::string_view payload) {
  char sum[4];
  std::snprintf(sum, sizeof sum, "%02x", sim::gdb::Checksum(payload));
  return Chunk{"+$" + std::string(payload) + "#" + sum};
}

// The payloads of the packets in a byte stream, escapes removed; a packet
// with a bad checksum shows as "<bad checksum>". Acks are left out.
inline std::vector<std::string> Packets(std::string_view stream) {
  std::vector<std::string> out;
  for (std::size_t at = 0; (at = stream.find('$', at)) != std::string_view::npos;) {
    const auto end = stream.find('#', at);
    if (end == std::string_view::npos || end + 2 >= stream.size()) {
      out.emplace_back("<unterminated>");
      break;
    }
    const std::string_view body = stream.substr(at + 1, end - at - 1);
    const auto sum = sim::gdb::ParseHex32(stream.substr(end + 1, 2));
    const auto data = sim::gdb::Unescape(body);
    if (!sum || *sum != sim::gdb::Checksum(body) || !data) {
      out.emplace_back("<bad checksum>");
    } else {
      out.emplace_back(data->begin(), data->end());
    }
    at = end + 3;
  }
  return out;
}

}  // namespace gdbtest
