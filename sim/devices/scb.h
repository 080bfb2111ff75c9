// The core's system control block as far as the board models it: the
// coprocessor access control, the fault enables and the active exception.
#pragma once

#include <cstdint>

#include "sim/devices/register_block.h"

namespace sim {

// What the block reads of the core.
class CoreState {
 public:
  virtual ~CoreState() = default;
  virtual unsigned ActiveException() const = 0;  // 0 in thread mode
};

class Scb : public TableDevice<Scb> {
 public:
  explicit Scb(const CoreState& core);

  std::uint32_t cpacr() const;
  std::uint32_t shcsr() const;
  // Privileged code may use the coprocessor (field 01 or 11).
  bool CoprocessorAccess(unsigned cp) const {
    const std::uint32_t field = (cpacr() >> (2 * cp)) & 3u;
    return field == 1 || field == 3;
  }

 private:
  friend class TableDevice<Scb>;
  static const Register<Scb> kRegisters[];
  std::uint32_t Icsr() const;

  const CoreState& core_;
};

}  // namespace sim
