// The on-chip ROM: the API table, driver tables whose slots all point at trap
// stubs, and models of the functions the image calls through them.
//
// A stub is a `bx lr`; a code hook on the stub page runs the model with the
// argument registers before the stub returns to the caller. The models act
// on the peripherals through the same register path as the image's own
// accesses, so gating and the trace apply to them too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/call_trace.h"
#include "platform/device/registers.h"
#include "platform/rom_functions.h"
#include "sim/unicorn_engine.h"

namespace sim {

// Where the ROM model puts its tables and stubs (not a device fact: any
// layout reached through the API table serves).
namespace rom_layout {
inline constexpr std::uint32_t kTables = 32;  // API table entries, each a driver table
inline constexpr std::uint32_t kSlots = 64;   // slots per driver table
inline constexpr std::uint32_t kDriverTables = dev::kRomBase + 0x1000;
inline constexpr std::uint32_t kTrapBase = dev::kRomBase + 0x4000;
inline constexpr std::uint32_t kTrapEnd = kTrapBase + kTables * kSlots * 2;  // one 16-bit stub each
static_assert(dev::rom::kApiTable + 4 * kTables <= kDriverTables);
static_assert(kDriverTables + 4 * kTables * kSlots <= kTrapBase);
static_assert(kTrapEnd <= dev::kRomBase + dev::kRomSize);
}  // namespace rom_layout

// The register path the models use: block, offset, gating and trace.
struct RegisterBus {
  std::function<std::uint32_t(std::uint32_t address)> read;
  std::function<void(std::uint32_t address, std::uint32_t value)> write;
};

struct RomCallResult {
  trace::Call call;
  std::optional<std::uint32_t> r0;  // the function's result, when it has one
};

class RomModel {
 public:
  // Writes the API table, the driver tables and the stubs into ROM.
  static void Install(uc::Engine& engine);
  static bool IsTrap(std::uint32_t pc) { return pc >= rom_layout::kTrapBase && pc < rom_layout::kTrapEnd; }

  // The call the stub at pc stands for, with its arguments, before it runs.
  // Throws ModelStop for a slot the board does not model.
  static trace::Call Decode(std::uint32_t pc, const std::uint32_t (&r)[4]);
  // Runs the modelled function of that call; BusError and ModelStop pass through.
  static std::optional<std::uint32_t> Execute(const trace::Call& call, const RegisterBus& bus);
};

}  // namespace sim
