#include "sim/cli/terminal.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "sim/cli/interruption.h"
#include "tools/number.h"

namespace sim {
namespace {

std::runtime_error SystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

OutputError WriteError(const std::string& what) { return OutputError("cannot write " + what + ": " + std::strerror(errno)); }

constexpr int kPollMs = 10;  // how often a wait for a terminal looks again

// Writes all of data to a reader on fd that may stop reading for a while:
// waits while fd has no room, saying `full` once (by `notice`); an
// interrupted run drops what is left. `put` writes what it can and returns
// how much, 0 to try again.
template <typename Put>
void WriteAsRoomComes(int fd, const std::uint8_t* data, std::size_t size, const std::string& name, bool& told_full,
                      const std::function<void(const std::string&)>& notice, const std::string& full, Put put) {
  while (size > 0) {
    if (InterruptRequested()) return;
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, told_full ? kPollMs : 0);
    if (ready < 0 && errno != EINTR) throw WriteError(name);
    if (ready <= 0) {
      if (!told_full) notice(full);
      told_full = true;
      continue;
    }
    const std::size_t n = put(data, size);
    data += n;
    size -= n;
  }
}

class StdoutTerminal final : public Terminal {
 public:
  // Flushed at once: a reader of a pipe sees each byte as the terminal gets it.
  void Write(const std::uint8_t* data, std::size_t size) override {
    if (std::fwrite(data, 1, size, stdout) != size || std::fflush(stdout) != 0) throw WriteError("standard output");
  }
  void Close() override {
    if (std::fflush(stdout) != 0) throw WriteError("standard output");
  }
};

// The simulator holds the master side and one descriptor of the slave side
// of its own: the slave keeps the bytes that no terminal has read yet, and
// its input queue tells when a terminal has taken them all.
class PtyTerminal final : public Terminal {
 public:
  PtyTerminal(bool wait_for_terminal, const std::function<void(const std::string&)>& notice) : notice_(notice) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw SystemError("pseudo-terminal");
    const char* name = ptsname(master_);
    if (name == nullptr) throw SystemError("pseudo-terminal");
    path_ = name;
    slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) throw SystemError(path_);
    // Raw: bytes pass unchanged, nothing is echoed back.
    termios t{};
    if (tcgetattr(slave_, &t) != 0) throw SystemError(path_);
    cfmakeraw(&t);
    if (tcsetattr(slave_, TCSANOW, &t) != 0) throw SystemError(path_);
    if (!wait_for_terminal) {
      notice("fwsim: UART0 on " + path_);
      return;
    }
    notice("fwsim: UART0 on " + path_ + ", waiting for a terminal to open it");
    // The master reports a hang-up while no one holds the slave open, once
    // it has been opened at all; so the simulator lets go of its own until
    // a terminal has it, and for the run, so that it sees the terminal go.
    // The line settings stay with the pty.
    close(slave_);
    slave_ = -1;
    while (HungUp()) poll(nullptr, 0, kPollMs);
    // A terminal that sets the line up as it opens it (picocom flushes the
    // queue then) has done so before the first byte.
    poll(nullptr, 0, kSettleMs);
  }
  ~PtyTerminal() override {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }
  // Waits while the pty's buffer is full, saying so once; an interrupted
  // run drops what is left.
  int InputFd() const override { return master_; }
  void Write(const std::uint8_t* data, std::size_t size) override {
    if (slave_ < 0 && HungUp()) return;  // the terminal has gone: nobody reads the line
    WriteAsRoomComes(master_, data, size, path_, told_full_, notice_,
                     "fwsim: waiting for a terminal to read from " + path_ + ": its buffer is full (Ctrl-C ends)",
                     [this](const std::uint8_t* d, std::size_t n) -> std::size_t {
                       const ssize_t w = write(master_, d, n);
                       if (w < 0 && errno == EINTR) return 0;
                       if (w < 0) throw WriteError(path_);
                       return static_cast<std::size_t>(w);
                     });
  }
  void Close() override {
    if (slave_ < 0 && HungUp()) return;
    const bool held = slave_ >= 0;
    if (!held) slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0) throw SystemError(path_);
    // Closing the master would discard what a terminal has not read yet.
    // Written bytes reach the slave's queue a moment later, so the queue
    // must stay empty for a while before everything counts as read.
    bool told = false;
    for (int empty_polls = 0; empty_polls < kEmptyPollsToClose && !InterruptRequested();) {
      const int unread = Unread();
      empty_polls = unread == 0 ? empty_polls + 1 : 0;
      if (unread > 0 && !told) {
        std::fprintf(stderr, "fwsim: waiting for a terminal to read %d bytes from %s (Ctrl-C ends)\n", unread,
                     path_.c_str());
        told = true;
      }
      poll(nullptr, 0, kPollMs);
    }
    if (held) return;
    close(slave_);
    slave_ = -1;
    std::fprintf(stderr, "fwsim: the run has ended; %s stays open until its terminal closes it (Ctrl-C ends)\n",
                 path_.c_str());
    while (!HungUp() && !InterruptRequested()) poll(nullptr, 0, kPollMs);
  }

 private:
  bool HungUp() const {
    pollfd p{master_, 0, 0};
    const int n = poll(&p, 1, 0);
    if (n < 0 && errno != EINTR) throw SystemError(path_);
    return n > 0 && (p.revents & POLLHUP) != 0;
  }
  int Unread() const {
    int n = 0;
    if (ioctl(slave_, FIONREAD, &n) != 0) throw SystemError(path_);
    return n;
  }
  static constexpr int kEmptyPollsToClose = 10, kSettleMs = 200;
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::function<void(const std::string&)> notice_;
  bool told_full_ = false;
};

// One client on 127.0.0.1, waited for before the run.
class TcpTerminal final : public Terminal {
 public:
  TcpTerminal(std::uint16_t port, const std::function<void(const std::string&)>& notice) : notice_(notice) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) throw SystemError("socket");
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      const std::runtime_error e = SystemError("tcp:" + std::to_string(port));
      close(listener);
      throw e;
    }
    address_ = "tcp 127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    notice("fwsim: UART0 on " + address_ + ", waiting for a connection");
    do client_ = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    while (client_ < 0 && errno == EINTR);
    const int error = errno;
    close(listener);
    if (client_ < 0) {
      errno = error;
      throw SystemError("accept");
    }
    // What the client has not taken stays within seconds of the line's
    // time (not the megabytes the system would let pile up), so a client
    // that stops reading is soon told of.
    setsockopt(client_, SOL_SOCKET, SO_SNDBUF, &kSendBuffer, sizeof kSendBuffer);
  }
  ~TcpTerminal() override {
    if (client_ >= 0) close(client_);
  }
  // The client that left loses what follows: the run ends there.
  void Write(const std::uint8_t* data, std::size_t size) override {
    WriteAsRoomComes(client_, data, size, address_, told_full_, notice_,
                     "fwsim: waiting for the client on " + address_ + " to read: its buffer is full (Ctrl-C ends)",
                     [this](const std::uint8_t* d, std::size_t n) -> std::size_t {
                       const ssize_t w = send(client_, d, n, MSG_NOSIGNAL | MSG_DONTWAIT);
                       if (w < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
                       if (w < 0 && (errno == EPIPE || errno == ECONNRESET))
                         throw OutputError("cannot write " + address_ + ": the client closed the connection (" +
                                           std::strerror(errno) + ")");
                       if (w < 0) throw WriteError(address_);
                       return static_cast<std::size_t>(w);
                     });
  }
  void Close() override { shutdown(client_, SHUT_WR); }
  int InputFd() const override { return client_; }

 private:
  static constexpr int kSendBuffer = 64 * 1024;  // 5.7 s of a 115200 baud line
  int client_ = -1;
  std::string address_;
  std::function<void(const std::string&)> notice_;
  bool told_full_ = false;
};

}  // namespace

std::optional<TerminalChoice> ParseTerminal(const std::string& text) {
  if (text == "stdout") return TerminalChoice{TerminalChoice::Kind::Stdout};
  if (text == "pty") return TerminalChoice{TerminalChoice::Kind::Pty};
  std::uint16_t port = 0;
  if (text.rfind("tcp:", 0) != 0 || !cmdline::ParseNumber<std::uint16_t>(text.substr(4), 0, 65535, port).empty())
    return std::nullopt;
  return TerminalChoice{TerminalChoice::Kind::Tcp, port};
}

std::unique_ptr<Terminal> OpenTerminal(const TerminalChoice& choice, const std::function<void(const std::string&)>& notice) {
  switch (choice.kind) {
    case TerminalChoice::Kind::Stdout: return std::make_unique<StdoutTerminal>();
    case TerminalChoice::Kind::Pty: return std::make_unique<PtyTerminal>(choice.wait_for_terminal, notice);
    case TerminalChoice::Kind::Tcp: return std::make_unique<TcpTerminal>(choice.port, notice);
  }
  return nullptr;
}

}  // namespace sim
