// Shared by the simulator tests: the image paths, one-call runs and the
// output a run must produce.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/board.h"
#include "sim/elf_image.h"

namespace simtest {

// The 57 bytes of a run.
inline const std::string kExpectedOutput =
    "First test"
    " 2-28-2020 23:59\r\n"
    "Second test"
    " 3- 1-2020  0:00\r\n";
inline constexpr std::size_t kFirstLineBytes = 28;  // "First test" and its date line

inline const sim::ElfImage& Image() {
  static const sim::ElfImage image = sim::ElfImage::Load(FW_IMAGE);
  return image;
}

inline std::string Fixture(const std::string& name) { return std::string(FW_FIXTURES) + "/" + name + ".elf"; }

// A board that has run to its end.
struct Ran {
  std::unique_ptr<sim::Board> board;
  sim::Result result;
};

inline Ran RunImage(const sim::ElfImage& image, sim::Options options = {}) {
  Ran r{std::make_unique<sim::Board>(image, std::move(options)), {}};
  r.result = r.board->Run();
  return r;
}

// Standard output and exit status of a command.
struct Command {
  std::string out;
  int status = -1;
};

inline Command RunCommand(const std::string& command) {
  Command c;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return c;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) c.out.append(buf, n);
  const int status = pclose(pipe);
  c.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return c;
}

// A client connected to fwsim's tcp terminal on the loopback port, or -1.
// `receive_buffer` (bytes) makes one that does not read soon full.
inline int ConnectLoopback(std::uint16_t port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}
inline int ConnectLoopback(const std::string& port) { return ConnectLoopback(static_cast<std::uint16_t>(std::stoul(port))); }

}  // namespace simtest
