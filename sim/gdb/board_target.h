// The simulated board as the GDB server's target: registers by the target
// description's numbers, memory as a probe reaches it, flash written as a
// probe's loader writes it, and runs that stop for breakpoints, watchpoints,
// a step or the client's interrupt.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "sim/board.h"
#include "sim/gdb/target.h"

namespace sim::gdb {

class BoardTarget : public Target {
 public:
  // report: the text of fwsim's report on the run so far.
  BoardTarget(Board& board, std::function<std::string()> report);

  std::optional<std::vector<std::uint8_t>> ReadRegister(unsigned number) override;
  bool WriteRegister(unsigned number, const std::vector<std::uint8_t>& value) override;
  std::vector<std::uint8_t> ReadMemory(std::uint32_t address, std::uint32_t size) override;
  bool WriteMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) override;
  bool ProgramFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) override;
  std::vector<MemoryRegion> MemoryMap() const override;
  StopReason Resume(ResumeMode mode, const DebugPoints& points, const std::function<bool()>& interrupted) override;
  void Reset() override;
  std::string Report() override { return report_(); }

  // How the run ended, once it has.
  const std::optional<Result>& result() const { return result_; }

 private:
  std::optional<std::uint32_t> AliasedWord(std::uint32_t word);
  std::optional<std::uint32_t> ReadWord(std::uint32_t word);
  bool WriteWord(std::uint32_t word, std::uint32_t value);

  Board& board_;
  std::function<std::string()> report_;
  std::optional<Result> result_;
};

}  // namespace sim::gdb
