// The VCD's variables and how the board's signals map onto them. By default
// the wires alone (PA1, PA0), which every VCD reader takes; with `values`
// also the system clock and UART0's FIFO fills as 32-bit integers, which
// GTKWave shows and some readers (sigrok 0.5.2) stop at.
#pragma once

#include <cstdint>
#include <string>

#include "sim/board_records.h"
#include "sim/cli/vcd_writer.h"

namespace sim {

class Waveform {
 public:
  // `limit`: the file's size in bytes at which writing stops (VcdWriter).
  Waveform(const std::string& path, bool values, std::uint64_t limit);
  void Change(const Signal& s);
  void Finish(Time end) { vcd_.Finish(end); }

 private:
  VcdWriter vcd_;
  bool values_;
  int pa1_ = 0, pa0_ = 0, sysclk_ = 0, tx_fifo_ = 0, rx_fifo_ = 0;
};

}  // namespace sim
