// The server's socket: TCP on the loopback interface only, one client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sim/gdb/session.h"

namespace sim::gdb {

// A port that cannot be listened on: the message is one line.
class ListenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TcpTransport : public Transport {
 public:
  explicit TcpTransport(int fd) : fd_(fd) {}
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;
  ~TcpTransport() override;

  void Send(std::string_view bytes) override;
  std::optional<std::string> Receive(bool wait) override;

 private:
  int fd_;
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
  // Waits for a client, then stops listening: one client, and no other
  // connects while it is attached.
  std::unique_ptr<TcpTransport> Accept();

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace sim::gdb
