// Watches a run for broken device rules (sim/check/rules.h) and records the
// first time each is broken. The board makes one only under --check and
// tells it of instructions, memory faults and debugger writes; it adds its
// own engine hooks on SRAM (and on all memory for the hints) and watches
// the bus's register writes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "sim/bus.h"
#include "sim/check/finding.h"
#include "sim/elf_image.h"
#include "sim/peripherals.h"
#include "sim/unicorn_engine.h"

namespace sim::check {

// Where the run is: the instruction under way, the instructions and time.
struct At {
  std::uint32_t pc = 0;
  std::uint64_t instruction = 0;
  Time time = 0;
  bool unaligned_trap = false;  // CCR.UNALIGN_TRP: an unaligned access faults instead
};

// The main stack's section and the static data, from the image's symbols.
struct StackSection {
  std::uint32_t base = 0;
  std::optional<std::uint32_t> data_start, data_end;
  static StackSection From(const SymbolTable& symbols, const ImageLayout& layout);
};

// The bound of rule 4: the largest rate error (a fraction) a receiver that
// samples 16 times a bit tolerates over a frame of `format`.
double LineTolerance(const FrameFormat& format);

class Checker : public BusObserver {
 public:
  Checker(Settings settings, uc::Engine& engine, Peripherals& devices, const SymbolTable& symbols,
          StackSection stack, ReceiverSettings terminal, std::function<At()> at);
  ~Checker() override;
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  // Before the instruction at pc runs: the stack pointer the one before left.
  void BeforeInstruction(std::uint32_t pc);
  // SRAM bytes written other than by a store of the core (exception entry, a debugger).
  void Written(std::uint32_t address, std::uint32_t size);
  // A write through SRAM's bit-band alias: the byte that holds the bit is written.
  void BitBandWrite(std::uint32_t alias);
  // A store the memory map refused.
  void RefusedWrite(std::uint32_t address);

  void BeforeWrite(const BusBlock& block, std::uint32_t offset, unsigned size, std::uint32_t value) override;
  void Gated(const BusBlock& block, std::uint32_t address, bool write) override;

  const Record& record() const { return record_; }

 private:
  void SramRead(std::uint32_t address, unsigned size);
  void Access(std::uint32_t address, unsigned size, bool write);
  void UartWrite(unsigned index, const BusBlock& block, std::uint32_t offset, unsigned size, std::uint32_t value);
  void SysCtlWrite(const BusBlock& block, std::uint32_t offset, std::uint32_t value);
  void Found(Rule rule, std::string detail, std::optional<std::uint32_t> pc = std::nullopt);
  bool Reported(Rule rule) const { return reported_[static_cast<std::size_t>(rule)]; }

  Settings settings_;
  uc::Engine& engine_;
  Peripherals& devices_;
  const SymbolTable& symbols_;
  StackSection stack_;
  ReceiverSettings terminal_;
  std::function<At()> at_;
  std::vector<bool> written_;  // per SRAM byte, since power-on
  std::optional<std::uint32_t> previous_pc_;
  std::array<bool, kRuleCount> reported_{};
  std::vector<uc::Hook> hooks_;
  Record record_;
};

}  // namespace sim::check
