// The server's socket: TCP on the loopback interface only, one client. A
// client that connects while one is attached gets an error reply to its
// first packet, as GDB prints it, and is closed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sim/gdb/session.h"

namespace sim::gdb {

// A port that cannot be listened on: the message is one line.
class ListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a second client is told, in an E. reply.
inline constexpr std::string_view kRefusal = "another GDB client is attached to fwsim; one at a time";
// Second clients waiting for their first packet at most; more are closed unanswered.
inline constexpr std::size_t kMaxRefused = 8;

class TcpTransport : public Transport {
 public:
  // Refused: told the peer ("127.0.0.1:PORT") of each client refused.
  using Refused = std::function<void(const std::string& peer)>;
  // The transport owns both sockets; listener -1: no one else to refuse.
  explicit TcpTransport(int fd, int listener = -1, Refused refused = {})
      : fd_(fd), listener_(listener), refused_(std::move(refused)) {}
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;
  ~TcpTransport() override;

  void Send(std::string_view bytes) override;
  std::optional<std::string> Receive(bool wait) override;

 private:
  struct Second {
    int fd;
    std::string peer, received;
  };
  void AcceptSecond();
  // False once the second client is answered or gone.
  bool ServeSecond(Second& second);

  int fd_;
  int listener_;
  Refused refused_;
  std::vector<Second> seconds_;
  bool closed_ = false;
};

class LoopbackListener {
 public:
  // Listens on 127.0.0.1:port (0: a free port the system picks).
  explicit LoopbackListener(std::uint16_t port);
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  std::uint16_t port() const { return port_; }
  // Waits for a client; the transport then keeps the listening socket to
  // refuse the clients that come while this one is attached.
  std::unique_ptr<TcpTransport> Accept(TcpTransport::Refused refused = {});

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace sim::gdb
