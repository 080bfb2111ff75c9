// What the peripheral models share: how an access that the device would
// refuse, or that the board does not model, leaves a model.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace sim {

// The device answers the access with a bus error (a gated or absent block).
class BusError : public std::runtime_error {
 public:
  BusError(std::uint32_t address, const std::string& why)
      : std::runtime_error(why), address_(address) {}
  std::uint32_t address() const { return address_; }

 private:
  std::uint32_t address_;
};

// The image used something the board does not model; the run stops with
// this message rather than guess what the device would do.
class ModelStop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Instructions executed since power-on: the board's only notion of time.
using Clock = std::function<std::uint64_t()>;

// Merges a byte or halfword write into the register word it belongs to.
constexpr std::uint32_t MergeWrite(std::uint32_t old, std::uint32_t offset, unsigned size,
                                   std::uint32_t value) {
  if (size >= 4) return value;
  const unsigned shift = (offset & 3u) * 8;
  const std::uint32_t mask = ((1u << (size * 8)) - 1) << shift;
  return (old & ~mask) | ((value << shift) & mask);
}

// The byte or halfword of a register word that a narrow read asks for.
constexpr std::uint32_t NarrowRead(std::uint32_t word, std::uint32_t offset, unsigned size) {
  if (size >= 4) return word;
  return (word >> ((offset & 3u) * 8)) & ((1u << (size * 8)) - 1);
}

}  // namespace sim
