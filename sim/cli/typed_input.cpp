/*
 * Turns command-line text into bytes and start times, and collects live keys from terminal
 * descriptors. Both parsers split off the time first, so an '@' whose tail is not a time stays in
 * the text or path. Only typed text is then unescaped; a file's path keeps its backslashes.
 */
#include "sim/cli/typed_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace sim {
namespace {

std::optional<std::string> Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case 'x': {
        // At the very end of the text i + 1 equals size(), so substr gives an empty string instead
        // of throwing. The digits are checked first because stoul would also take a sign or a
        // space.
        const std::string hex = text.substr(i + 1, 2);
        if (hex.size() != 2 || !std::all_of(hex.begin(), hex.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
          return std::nullopt;
        out += static_cast<char>(std::stoul(hex, nullptr, 16));
        // Leaves i on the second digit, and the loop's ++i steps past it: \x41 adds the one byte
        // 0x41.
        i += 2;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

// The text before the last '@' and the time after it, when it is one.
std::pair<std::string, Time> SplitTime(const std::string& text) {
  const auto at = text.rfind('@');
  if (at != std::string::npos)
    if (const auto t = ParseTime(text.substr(at + 1))) return {text.substr(0, at), *t};
  return {text, kWhenReady};
}

}  // namespace

std::optional<TypedText> ParseTyped(const std::string& text) {
  const auto [body, at] = SplitTime(text);
  const auto bytes = Unescape(body);
  if (!bytes || bytes->empty()) return std::nullopt;
  return TypedText{at, *bytes};
}

InputFile ParseInputFile(const std::string& text) {
  const auto [path, at] = SplitTime(text);
  return {path, at};
}

bool PollKeys(std::vector<int>& fds, int timeout_ms, std::string& typed) {
  std::vector<pollfd> p;
  for (const int fd : fds) p.push_back({fd, POLLIN, 0});
  if (p.empty()) return false;
  // A timeout or a failed poll, such as one a signal interrupted, leaves the descriptors as they
  // were.
  if (poll(p.data(), p.size(), timeout_ms) <= 0) return true;
  std::vector<int> open;
  for (const pollfd& q : p) {
    if ((q.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) == 0) {
      open.push_back(q.fd);
      continue;
    }
    char buf[4096];
    const ssize_t n = read(q.fd, buf, sizeof buf);
    if (n > 0) {
      typed.append(buf, static_cast<std::size_t>(n));
      open.push_back(q.fd);
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      open.push_back(q.fd);
    }  // else its end, or a pty whose terminal has gone (EIO)
  }
  fds = open;
  return !fds.empty();
}

}  // namespace sim
