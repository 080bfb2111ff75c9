// How an access that the device refuses leaves a device, the bus or the
// ROM model: as a BusError, which the board turns into a bus fault.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace sim {

// The device answers the access with a bus error (a gated or absent block).
class BusError : public std::runtime_error {
 public:
  BusError(std::uint32_t address, const std::string& why) : std::runtime_error(why), address_(address) {}
  std::uint32_t address() const { return address_; }

 private:
  std::uint32_t address_;
};

}  // namespace sim
