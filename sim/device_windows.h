// The device's register windows in the engine's address space: the
// peripherals, the system control space and the DWT (these two on the
// private peripheral bus, for privileged code only), and the bit-band aliases of SRAM and the peripherals. Each
// access goes to the bus, or to the alias's bit, with the board's work
// around it (WindowSide).
#pragma once

#include <cstdint>
#include <functional>

#include "sim/bit_band_alias.h"
#include "sim/bus.h"
#include "sim/bus_error.h"
#include "sim/core/core.h"
#include "sim/model_stop.h"
#include "sim/unicorn_engine.h"

namespace sim {

// What the board does around each access through a window.
class WindowSide {
 public:
  // Runs `access` to `address`, the count and the time brought to its
  // instruction first; what it throws becomes a stop of the engine.
  virtual void Access(std::uint32_t address, bool write, const std::function<void()>& access) = 0;
  // The devices see what a write changed.
  virtual void Wrote(const WriteEffect& effect) = 0;
  // A write the bus refused: true when the write buffer makes it an
  // imprecise fault to come, false when it faults at once.
  virtual bool Refused(const BusError& error) = 0;
  // After a write through a register window: the system space may have
  // asked for a reset or changed CCR's traps.
  virtual void AfterWindowWrite() = 0;

 protected:
  ~WindowSide() = default;
};

class DeviceWindows {
 public:
  DeviceWindows(uc::Engine& engine, Bus& bus, BitBandAlias& bit_band, core::Core& core, WindowSide& side)
      : engine_(engine), bus_(bus), bit_band_(bit_band), core_(core), side_(side) {}
  // Maps every window in the engine.
  void Map();

 private:
  void MapRegisters(std::uint32_t base, std::uint32_t size);
  void MapAlias(std::uint32_t base, std::uint32_t size);
  void RequirePrivilege(std::uint32_t base, std::uint32_t address, bool write) const;

  uc::Engine& engine_;
  Bus& bus_;
  BitBandAlias& bit_band_;
  core::Core& core_;
  WindowSide& side_;
};

}  // namespace sim
