// How an access that the device would refuse, or that the board does not
// model, leaves a device or the ROM model: as one of these exceptions, which
// the board turns into a bus fault or a stop of the run.
#pragma once

#include <cstdint>
#include <optional>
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

// A slot of a ROM driver table: the API table entry and the index in it.
struct RomSlot {
  std::uint32_t table = 0;
  std::uint32_t slot = 0;
  bool operator==(const RomSlot&) const = default;
};

// The image used something the board does not model; the run stops with
// this message rather than guess what the device would do.
class ModelStop : public std::runtime_error {
 public:
  explicit ModelStop(const std::string& why, std::optional<RomSlot> slot = std::nullopt)
      : std::runtime_error(why), slot_(slot) {}
  // The ROM slot the image called, when that is what the board lacks.
  const std::optional<RomSlot>& rom_slot() const { return slot_; }

 private:
  std::optional<RomSlot> slot_;
};

}  // namespace sim
