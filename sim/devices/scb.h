// The core's system control space as far as the board models it: the
// coprocessor access control, the fault enables and the active exception.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/peripheral.h"

namespace sim {

class ScsModel {
 public:
  explicit ScsModel(std::function<std::uint32_t()> active_exception) : active_(std::move(active_exception)) {}
  void Reset() { cpacr_ = shcsr_ = 0; }
  // address is absolute (0xE000Exxx).
  std::uint32_t Read(std::uint32_t address, unsigned size);
  void Write(std::uint32_t address, unsigned size, std::uint32_t value);
  static std::string RegisterName(std::uint32_t address);

  std::uint32_t cpacr() const { return cpacr_; }
  std::uint32_t shcsr() const { return shcsr_; }
  // Privileged code may use the coprocessor (field 01 or 11).
  bool CoprocessorAccess(unsigned cp) const {
    const std::uint32_t field = (cpacr_ >> (2 * cp)) & 3u;
    return field == 1 || field == 3;
  }

 private:
  std::function<std::uint32_t()> active_;
  std::uint32_t cpacr_ = 0, shcsr_ = 0;
};

}  // namespace sim
