/*
 * Carries the byte stream between the server and one GDB client over loopback TCP, and turns away
 * others that connect meanwhile. The listener binds the port, and its accept call hands both the
 * client's socket and the listening socket to the transport. From then on a single poll in Receive
 * watches the client, the listener and the waiting second clients, so those are answered only
 * while Receive runs. A failed send or receive sets a closed flag that is never cleared and ends
 * both directions.
 */
#include "sim/gdb/tcp_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "sim/gdb/packet.h"

namespace sim::gdb {
namespace {

constexpr std::size_t kReceiveChunk = 4096;

std::string Why(int err) { return std::strerror(err); }

std::string Peer(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace

TcpTransport::~TcpTransport() {
  for (const Second& s : seconds_) ::close(s.fd);
  if (listener_ >= 0) ::close(listener_);
  ::close(fd_);
}

void TcpTransport::Send(std::string_view bytes) {
  while (!closed_ && !bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a vanished peer into an error instead of a SIGPIPE that would
    // end the process. A send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;  // the client went away; Receive says so next
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TcpTransport::AcceptSecond() {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  // Non-blocking, so that a silent second client cannot stall the attached one's session.
  const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&a), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  // Called before the limit is checked, so clients closed unanswered are reported too.
  if (refused_) refused_(Peer(a));
  if (seconds_.size() >= kMaxRefused) {
    ::close(fd);
    return;
  }
  seconds_.push_back({fd, Peer(a), {}});
}

bool TcpTransport::ServeSecond(Second& second) {
  char buf[kReceiveChunk];
  const ssize_t n = ::recv(second.fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (n > 0) second.received.append(buf, static_cast<std::size_t>(n));
  // Its first packet, with its checksum: GDB takes the error as the reply to it.
  const auto start = second.received.find('$');
  const auto end = start == std::string::npos ? start : second.received.find('#', start);
  // The packet is whole once two checksum digits follow the '#': in "$?#3f" the '#' is at 2 and
  // the size is 5, just enough. Until then the client stays in the list.
  if (n > 0 && (end == std::string::npos || second.received.size() < end + 3)) return true;
  if (n > 0) {
    const std::string reply = "+" + Frame("E." + std::string(kRefusal));
    (void)::send(second.fd, reply.data(), reply.size(), MSG_NOSIGNAL);
  }
  ::close(second.fd);
  return false;
}

std::optional<std::string> TcpTransport::Receive(bool wait) {
  if (closed_) return std::nullopt;
  for (;;) {
    std::vector<pollfd> p{{fd_, POLLIN, 0}};
    if (listener_ >= 0) p.push_back({listener_, POLLIN, 0});
    for (const Second& s : seconds_) p.push_back({s.fd, POLLIN, 0});
    int ready;
    do {
      ready = ::poll(p.data(), p.size(), wait ? -1 : 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      closed_ = true;
      return std::nullopt;
    }
    // The second clients first: the list changes as they are served.
    const std::size_t firsts = listener_ >= 0 ? 2 : 1;
    // Backwards, because erasing entry i shifts only later ones, already visited; p[firsts + i]
    // thus still belongs to seconds_[i].
    for (std::size_t i = seconds_.size(); i-- > 0;) {
      if (p[firsts + i].revents != 0 && !ServeSecond(seconds_[i])) seconds_.erase(seconds_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // After the loop, since a client added here has no entry in p until the next round.
    if (listener_ >= 0 && p[1].revents != 0) AcceptSecond();
    // Any event counts, a hang-up or error included: the recv below then tells data from a client
    // that has gone.
    if (p[0].revents != 0) break;
    if (!wait) return std::string();
  }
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
    // Saved first, as close may overwrite errno.
    const int err = errno;
    ::close(fd_);
    throw ListenError("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + Why(err));
  }
  // With port 0 the system has chosen the number, so it is read back from the socket.
  socklen_t size = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
  port_ = ntohs(a.sin_port);
}

LoopbackListener::~LoopbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<TcpTransport> LoopbackListener::Accept(TcpTransport::Refused refused) {
  int client;
  do {
    client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  } while (client < 0 && errno == EINTR);
  if (client < 0) throw ListenError("cannot accept a client on 127.0.0.1:" + std::to_string(port_) + ": " + Why(errno));
  const int yes = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // a packet is a round trip
  // Leaves -1 behind, so this destructor does not close the socket the transport now owns; a
  // second Accept on the same listener would throw.
  return std::make_unique<TcpTransport>(client, std::exchange(fd_, -1), std::move(refused));
}

}  // namespace sim::gdb
