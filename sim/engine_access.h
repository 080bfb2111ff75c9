// The core model's view of the emulator (sim/core/core_access.h): the
// registers by their emulator names, and word access to the memory a frame
// or a vector table can live in (flash, SRAM, ROM). Anything else answers
// with a bus error.
#pragma once

#include <functional>

#include "sim/core/core_access.h"
#include "sim/unicorn_engine.h"

namespace sim {

class EngineAccess : public core::CoreAccess {
 public:
  explicit EngineAccess(uc::Engine& engine) : engine_(engine) {}
  std::uint32_t Get(core::Reg reg) override;
  void Set(core::Reg reg, std::uint32_t value) override;
  bool ReadWord(std::uint32_t address, std::uint32_t& value) override;
  bool WriteWord(std::uint32_t address, std::uint32_t value) override;
  // Told of each word the core model writes (exception entry's stacking).
  void OnWrite(std::function<void(std::uint32_t address)> f) { on_write_ = std::move(f); }

 private:
  bool UnprivilegedThread() const;
  uc::Engine& engine_;
  std::function<void(std::uint32_t)> on_write_;
};

}  // namespace sim
