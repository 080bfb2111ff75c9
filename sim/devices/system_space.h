// The core's own registers on the bus: the system control space (NVIC,
// SysTick, SCB, FPU) and the DWT, served by the core model's register
// table. The block's base is the architectural one the model decodes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sim/core/core.h"
#include "sim/devices/register_block.h"

namespace sim {

class SystemSpace : public Device {
 public:
  SystemSpace(core::Core& core, std::uint32_t base) : core_(core), base_(base) {}
  void Reset() override {}  // the core's reset resets its registers
  const char* RegisterName(std::uint32_t offset) const override;
  std::uint32_t Read(std::uint32_t offset, unsigned size) override;
  WriteEffect Write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

 private:
  core::Core& core_;
  std::uint32_t base_;
  mutable std::map<std::uint32_t, std::string> names_;  // RegisterName's storage
};

}  // namespace sim
