// One platform call as a line of text: the name, then each argument as 0x and
// 8 hex digits, e.g. "ROM_UARTEnable(0x4000c000)". The host recorder and the
// simulator's trace both print calls this way, so their traces compare line
// for line.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace trace {

struct Call {
  std::string op;                   // e.g. "ROM_UARTCharPut"
  std::vector<std::uint32_t> args;  // every argument widened to 32 bits
  bool operator==(const Call&) const = default;
};

inline std::string FormatCall(const Call& call) {
  std::string line = call.op + "(";
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    char arg[16];
    std::snprintf(arg, sizeof arg, "%s0x%08" PRIx32, i == 0 ? "" : ", ", call.args[i]);
    line += arg;
  }
  return line + ")";
}

}  // namespace trace
