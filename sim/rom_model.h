// The on-chip ROM: the API table, driver tables whose slots all point at trap
// stubs, and models of the functions the image calls through them.
//
// A stub is a `bx lr`; a code hook on the stub page decodes the call from
// the argument registers before the stub returns to the caller, and the
// model runs it on the bus, the same path as the image's own accesses, so
// gating and the trace apply to it too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/call_trace.h"
#include "platform/device_map.h"
#include "platform/rom_functions.h"
#include "sim/bus.h"
#include "sim/bus_error.h"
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
// A `b .` outside the trap page: the return address of a function that the
// board calls (Board::Call), where the board stops as at any parking loop.
inline constexpr std::uint32_t kReturnSentinel = kTrapEnd;
static_assert(dev::rom::kApiTable + 4 * kTables <= kDriverTables);
static_assert(kDriverTables + 4 * kTables * kSlots <= kTrapBase);
static_assert(kReturnSentinel + 2 <= dev::kRomBase + dev::kRomSize);
}  // namespace rom_layout

// A decoded call: the function and the call as the trace prints it.
struct RomCall {
  dev::rom::Function function;
  trace::Call call;
};

// What a modelled function did.
struct RomResult {
  std::optional<std::uint32_t> r0;   // the function's result, when it has one
  std::vector<WriteEffect> effects;  // what its register writes caused
};

class RomModel {
 public:
  // Writes the API table, the driver tables, the stubs and the return sentinel into ROM.
  static void Install(uc::Engine& engine);
  static bool IsTrap(std::uint32_t pc) { return pc >= rom_layout::kTrapBase && pc < rom_layout::kTrapEnd; }

  // The call the stub at pc stands for, with its arguments, before it runs.
  // Throws ModelStop, with the slot, for a slot the board does not model.
  static RomCall Decode(std::uint32_t pc, const std::uint32_t (&r)[4]);
  // Runs the modelled function of that call; BusError and ModelStop pass
  // through. A function that blocks calls `wait`, which lets time pass to
  // the board's next event and says false when no event will come.
  static RomResult Execute(const RomCall& call, Bus& bus, const std::function<bool()>& wait);
};

}  // namespace sim
