/*
 * Passes bus accesses to the core's register table at base plus offset; a read without a value
 * gives 0.
 */
#include "sim/devices/system_space.h"

namespace sim {

const char* SystemSpace::RegisterName(std::uint32_t offset) const {
  const std::uint32_t word = (base_ + offset) & ~3u;
  auto it = names_.find(word);
  // Map nodes do not move, so the returned pointer stays valid while this object lives.
  if (it == names_.end()) it = names_.emplace(word, core::Core::RegisterName(word)).first;
  return it->second.empty() ? nullptr : it->second.c_str();
}

std::uint32_t SystemSpace::Read(std::uint32_t offset, unsigned size) {
  return core_.ReadRegister(base_ + offset, size).value_or(0);
}

WriteEffect SystemSpace::Write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  core_.WriteRegister(base_ + offset, size, value);
  return {};
}

}  // namespace sim
