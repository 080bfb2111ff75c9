// The loopback socket: a port in use is refused with one line, one client is
// served, and a second one that connects while it is attached is told so
// in the reply to its first packet, and closed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "sim/gdb/packet.h"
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

TEST(Tcp, OneClientIsServedAndASecondIsRefused) {
  sim::gdb::LoopbackListener listener(0);
  const std::uint16_t port = listener.port();
  gdbtest::FakeTarget target;
  sim::gdb::SessionEnd end;
  std::vector<std::string> refused;
  const int client = Connect(port);
  ASSERT_GE(client, 0);
  std::thread server([&] {
    auto transport = listener.Accept([&](const std::string& peer) { refused.push_back(peer); });
    sim::gdb::Session session(target, *transport);
    end = session.Serve();
  });
  const std::string qc = "$qC#b4";
  ASSERT_EQ(::send(client, qc.data(), qc.size(), 0), static_cast<ssize_t>(qc.size()));
  EXPECT_EQ(ReadUntil(client, "#c5"), "+$QC1#c5");
  // The second gets an error for its first packet, whole or in pieces, then the end of the stream.
  const int second = Connect(port);
  ASSERT_GE(second, 0);
  ::send(second, "+$qSupported:", 13, 0);
  ::send(second, "swbreak+#c9", 11, 0);
  EXPECT_EQ(ReadUntil(second, "\n"), "+" + sim::gdb::Frame("E." + std::string(sim::gdb::kRefusal)));
  ::close(second);
  // The first is served as before.
  ASSERT_EQ(::send(client, qc.data(), qc.size(), 0), static_cast<ssize_t>(qc.size()));
  EXPECT_EQ(ReadUntil(client, "#c5"), "+$QC1#c5");
  const std::string kill = "+$k#6b";
  ::send(client, kill.data(), kill.size(), 0);
  server.join();
  ::close(client);
  EXPECT_EQ(end.how, sim::gdb::SessionEnd::How::Killed);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].rfind("127.0.0.1:", 0), 0u) << refused[0];
}

}  // namespace
