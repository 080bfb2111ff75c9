#include "sim/gdb/tcp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim::gdb {
namespace {

constexpr std::size_t kReceiveChunk = 4096;

std::string Why(int err) { return std::strerror(err); }

}  // namespace

TcpTransport::~TcpTransport() { ::close(fd_); }

void TcpTransport::Send(std::string_view bytes) {
  while (!closed_ && !bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;  // the client went away; Receive says so next
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> TcpTransport::Receive(bool wait) {
  if (closed_) return std::nullopt;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, wait ? -1 : 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    closed_ = true;
    return std::nullopt;
  }
  if (ready == 0) return std::string();
  char buf[kReceiveChunk];
  ssize_t n;
  do {
    n = ::recv(fd_, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    closed_ = true;
    return std::nullopt;
  }
  return std::string(buf, static_cast<std::size_t>(n));
}

LoopbackListener::LoopbackListener(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw ListenError("cannot open a socket: " + Why(errno));
  const int yes = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) {
    const int err = errno;
    ::close(fd_);
    throw ListenError("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + Why(err));
  }
  socklen_t size = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
  port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TcpTransport> LoopbackListener::Accept() {
  int client;
  do {
    client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR);
  if (client < 0) throw ListenError("cannot accept a client on 127.0.0.1:" + std::to_string(port_) + ": " + Why(errno));
  ::close(fd_);
  fd_ = -1;
  const int yes = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // a packet is a round trip
  return std::make_unique<TcpTransport>(client);
}

}  // namespace sim::gdb
