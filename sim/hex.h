// Numbers as hexadecimal text, for messages, traces and the GDB protocol.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sim {

// "0x0000027c" by default; `digits` 0 gives no leading zeros ("0x27c"),
// and without the prefix the digits alone ("27c"), as the GDB protocol writes them.
inline std::string Hex(std::uint64_t v, int digits = 8, bool prefix = true) {
  char text[24];
  std::snprintf(text, sizeof text, prefix ? "0x%0*llx" : "%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

}  // namespace sim
