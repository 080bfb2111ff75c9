// The target description GDB reads with qXfer:features:read:target.xml: an
// M-profile core with the FPU's double registers (GDB derives s0-s31 from
// them), fpscr and the system registers; and the memory map it reads with
// qXfer:memory-map:read. A register's number is its index in kRegisters,
// which is also its place in the g packet.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/gdb/target.h"

namespace sim::gdb {

enum class Feature { MProfile, Vfp, MSystem };

struct RegisterInfo {
  const char* name;
  unsigned bits;
  const char* type;   // a GDB predefined type
  const char* group;  // nullptr: GDB's default (general for integer registers)
  Feature feature;
};

namespace reg {
inline constexpr unsigned kR0 = 0, kSp = 13, kLr = 14, kPc = 15, kXpsr = 16;
inline constexpr unsigned kD0 = 17, kDCount = 16, kFpscr = kD0 + kDCount;
inline constexpr unsigned kMsp = kFpscr + 1, kPsp = kMsp + 1, kPrimask = kPsp + 1, kBasepri = kPrimask + 1;
inline constexpr unsigned kFaultmask = kBasepri + 1, kControl = kFaultmask + 1;
inline constexpr unsigned kCount = kControl + 1;
}  // namespace reg

extern const std::array<RegisterInfo, reg::kCount> kRegisters;

std::string TargetXml();
std::string MemoryMapXml(const std::vector<MemoryRegion>& regions);

}  // namespace sim::gdb
