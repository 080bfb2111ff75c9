// The loopback socket: a port in use is refused with one line, one client is
// served, and no second one connects while it is attached.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "sim/gdb/tcp_transport.h"
#include "tests/gdb/fake_target.h"

namespace {

// A connected client socket, or -1.
int Connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ReadUntil(int fd, const std::string& end) {
  std::string got;
  char buf[256];
  while (got.find(end) == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

TEST(Tcp, PortInUseIsOneClearLine) {
  sim::gdb::LoopbackListener first(0);
  try {
    sim::gdb::LoopbackListener second(first.port());
    FAIL() << "a second listener on the same port";
  } catch (const sim::gdb::ListenError& e) {
    const std::string what = e.what();
    EXPECT_EQ(what, "cannot listen on 127.0.0.1:" + std::to_string(first.port()) + ": Address already in use");
  }
}

TEST(Tcp, OneClientIsServedAndASecondCannotConnect) {
  sim::gdb::LoopbackListener listener(0);
  const std::uint16_t port = listener.port();
  gdbtest::FakeTarget target;
  sim::gdb::SessionEnd end;
  const int client = Connect(port);
  ASSERT_GE(client, 0);
  std::thread server([&] {
    auto transport = listener.Accept();
    sim::gdb::Session session(target, *transport);
    end = session.Serve();
  });
  const std::string qc = "$qC#b4";
  ASSERT_EQ(::send(client, qc.data(), qc.size(), 0), static_cast<ssize_t>(qc.size()));
  EXPECT_EQ(ReadUntil(client, "#c5"), "+$QC1#c5");
  // The server has stopped listening once it accepted.
  const int second = Connect(port);
  EXPECT_LT(second, 0);
  if (second >= 0) ::close(second);
  const std::string kill = "+$k#6b";
  ::send(client, kill.data(), kill.size(), 0);
  server.join();
  ::close(client);
  EXPECT_EQ(end.how, sim::gdb::SessionEnd::How::Killed);
}

}  // namespace
