#include "sim/scs_model.h"

#include <cstdio>

#include "platform/device/registers.h"

namespace sim {

using namespace dev::scb;

namespace {
constexpr std::uint32_t kIcsrVectActive = 0x1FF;
}

std::uint32_t ScsModel::Read(std::uint32_t address, unsigned size) {
  const std::uint32_t word = address & ~3u;
  std::uint32_t value = 0;
  if (word == CPACR) value = cpacr_;
  else if (word == SHCSR) value = shcsr_;
  else if (word == ICSR) value = active_() & kIcsrVectActive;
  else throw ModelStop("read of system register " + RegisterName(address) + ", which the board does not model");
  return NarrowRead(value, address, size);
}

void ScsModel::Write(std::uint32_t address, unsigned size, std::uint32_t value) {
  const std::uint32_t word = address & ~3u;
  if (word == CPACR) cpacr_ = MergeWrite(cpacr_, address, size, value) & 0x00F00000u;
  else if (word == SHCSR) shcsr_ = MergeWrite(shcsr_, address, size, value) & kShcsrFaultEnables;
  else throw ModelStop("write of system register " + RegisterName(address) + ", which the board does not model");
}

std::string ScsModel::RegisterName(std::uint32_t address) {
  const std::uint32_t word = address & ~3u;
  if (word == CPACR) return "CPACR";
  if (word == SHCSR) return "SHCSR";
  if (word == ICSR) return "ICSR";
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", address);
  return text;
}

}  // namespace sim
