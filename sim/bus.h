// The bus: a table of the blocks the board models, each {name, base, size,
// clock gate, device}. It decodes an address to its block and register,
// answers an access to a gated block with a bus error, stops the run on an
// address or register the board does not model, and traces every write.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/bus_error.h"
#include "sim/devices/register_block.h"

namespace sim {

struct BusBlock {
  std::string name;         // in the trace: "UART0" gives "UART0.CTL"; empty: the register alone
  std::string description;  // in messages: "UART0", "GPIO port A", ...
  std::uint32_t base = 0;
  std::uint32_t size = 0;
  std::function<bool()> clocked;  // empty: never gated
  Device* device = nullptr;
  std::string gate = {};  // the clock gate bit that clocks it: "RCGCUART bit 0 (0x400fe618)"
};

// Told of register writes before they are made and of accesses refused for
// a gated clock (the device-rule checks, sim/check/).
class BusObserver {
 public:
  virtual ~BusObserver() = default;
  virtual void BeforeWrite(const BusBlock& block, std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
  virtual void Gated(const BusBlock& block, std::uint32_t address, bool write) = 0;
};

class Bus {
 public:
  using Trace = std::function<void(const std::string&)>;

  void Add(BusBlock block) { blocks_.push_back(std::move(block)); }
  void SetTrace(Trace trace) { trace_ = std::move(trace); }
  void SetObserver(BusObserver* observer) { observer_ = observer; }

  // Throw BusError or ModelStop.
  std::uint32_t Read(std::uint32_t address, unsigned size);
  WriteEffect Write(std::uint32_t address, unsigned size, std::uint32_t value);
  // A debugger's access: nullopt where the bus answers with an error or the
  // board does not model the register, which stops nothing.
  std::optional<std::uint32_t> TryRead(std::uint32_t address, unsigned size);
  std::optional<WriteEffect> TryWrite(std::uint32_t address, unsigned size, std::uint32_t value);

  // The block that decodes the address; nullptr when none does.
  const BusBlock* Decode(std::uint32_t address) const;

 private:
  const BusBlock& Select(std::uint32_t address, const char* access) const;
  std::string RegisterLabel(const BusBlock& block, std::uint32_t address) const;

  std::vector<BusBlock> blocks_;
  Trace trace_;
  BusObserver* observer_ = nullptr;
};

}  // namespace sim
