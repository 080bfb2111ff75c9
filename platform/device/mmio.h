// A device register as a volatile word, addressed by its number in
// platform/device/registers.h.
#pragma once

#include <cstdint>

namespace dev {

inline volatile std::uint32_t& Reg(std::uint32_t address) {
  return *reinterpret_cast<volatile std::uint32_t*>(address);
}

}  // namespace dev
