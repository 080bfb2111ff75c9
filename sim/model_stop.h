// What the board does not model: a device or the ROM model throws
// ModelStop, and the run stops with its message rather than guess what the
// device would do.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace sim {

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
