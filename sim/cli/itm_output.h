// Where fwsim --itm FILE puts the ITM's stimulus port writes ("-" for
// standard output): port 0 as text, each write's bytes as they are, from
// its lowest; any other port as a line of its own, "ITM port N: 0xVALUE"
// with 2, 4 or 8 hex digits by the write's size, begun on a new line when
// port 0's text left one open. Flushed after each write.
#pragma once

#include <cstdio>
#include <string>

#include "sim/devices/itm.h"

namespace sim {

class ItmOutput {
 public:
  explicit ItmOutput(const std::string& path);  // throws OutputError
  ~ItmOutput();
  ItmOutput(const ItmOutput&) = delete;
  ItmOutput& operator=(const ItmOutput&) = delete;

  void Write(const ItmPacket& packet);  // throws OutputError
  static std::string Format(const ItmPacket& packet, bool& line_open);

 private:
  FILE* file_;
  bool own_;
  std::string name_;
  bool line_open_ = false;  // port 0's text has not ended its line
};

}  // namespace sim
