// A string as a C string literal, for the one-line reproducers the checks
// print: quotes and backslashes escaped, bytes outside printable ASCII as \xNN.
#pragma once

#include <cstdio>
#include <string>

namespace verify {

inline std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out + "\"";
}

}  // namespace verify
