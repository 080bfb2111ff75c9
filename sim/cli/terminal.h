// Where UART0's received bytes go: standard output, a pseudo-terminal or a
// TCP connection on the loopback interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sim/cli/output_error.h"

namespace sim {

class Terminal {
 public:
  virtual ~Terminal() = default;
  // Hands bytes to the terminal at once, waiting while it cannot take
  // them; throws OutputError when the destination fails, a tcp client that
  // left included (what it would have received is lost).
  virtual void Write(const std::uint8_t* data, std::size_t size) = 0;
  // After the run: waits until the terminal has taken everything.
  virtual void Close() = 0;
};

struct TerminalChoice {
  enum class Kind { Stdout, Pty, Tcp } kind = Kind::Stdout;
  std::uint16_t port = 0;  // for Tcp; 0 picks a free port
  // For Pty: wait until a terminal has opened it before the run (so that,
  // paced to the wall clock, the terminal sees the bytes as they come).
  bool wait_for_terminal = false;
};
// "stdout", "pty" or "tcp:PORT"; nullopt when malformed.
std::optional<TerminalChoice> ParseTerminal(const std::string& text);

// Opens the terminal. `notice` receives one line for the user: the pty's
// path, or the address being listened on. A tcp terminal waits for its
// client here, before the run, as a server serial port does; so does a pty
// with `wait_for_terminal`.
std::unique_ptr<Terminal> OpenTerminal(const TerminalChoice& choice, const std::function<void(const std::string&)>& notice);

}  // namespace sim
