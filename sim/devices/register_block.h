// The registers of one device as a table, and the block that serves reads,
// writes, reset and the registers' names from it.
//
// A Register row gives the name, the offset from the device's base, the
// reset value, the bits a write stores and the bits a written 1 clears;
// every other bit is read-only. An optional read action computes the value
// (a status the device derives), an optional write action runs after the
// store and says what the write caused. A device knows offsets only, never
// its base: the bus decodes the address.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/time.h"

namespace sim {

class Device;

// What a register write caused beyond the register itself.
struct WriteEffect {
  bool changed = false;  // the device's outputs may have changed (clock, pins, line)

  static WriteEffect Changed() {
    WriteEffect e;
    e.changed = true;
    return e;
  }
};

// Simulated time since power-on (sim/time.h), as the devices see it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Time Now() const = 0;
};

template <typename Device>
struct Register {
  const char* name;
  std::uint32_t offset;
  std::uint32_t reset = 0;
  std::uint32_t writable = 0;      // bits a write stores
  std::uint32_t clear_on_one = 0;  // bits a written 1 clears
  std::uint32_t (Device::*read)() const = nullptr;
  WriteEffect (Device::*write)(std::uint32_t old_value, std::uint32_t written) = nullptr;
  std::uint32_t reserved = 0;  // bits the device reserves: a write must leave them at their reset value 0

  std::uint32_t read_only() const { return ~(writable | clear_on_one); }
};

// Merges a byte or halfword write into the register word it belongs to.
constexpr std::uint32_t MergeWrite(std::uint32_t old, std::uint32_t offset, unsigned size, std::uint32_t value) {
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

template <typename Device>
class RegisterBlock {
 public:
  explicit RegisterBlock(std::span<const Register<Device>> table)
      : table_(table), values_(table.size()) {
    Reset();
  }

  void Reset() {
    for (std::size_t i = 0; i < table_.size(); ++i) values_[i] = table_[i].reset;
  }

  // The row of the word that holds the offset; nullptr when the device has none there.
  const Register<Device>* Find(std::uint32_t offset) const {
    for (const auto& r : table_)
      if (r.offset == (offset & ~3u)) return &r;
    return nullptr;
  }

  std::span<const Register<Device>> table() const { return table_; }

  // The stored value of a register of the table.
  std::uint32_t Value(std::uint32_t offset) const { return values_[Index(offset)]; }
  void Set(std::uint32_t offset, std::uint32_t value) { values_[Index(offset)] = value; }

  // A modelled register (Find() is not null); size 1, 2 or 4.
  std::uint32_t Read(const Device& device, std::uint32_t offset, unsigned size) const {
    const Register<Device>& r = *Find(offset);
    const std::uint32_t word = r.read != nullptr ? (device.*r.read)() : Value(r.offset);
    return NarrowRead(word, offset, size);
  }

  WriteEffect Write(Device& device, std::uint32_t offset, unsigned size, std::uint32_t value) {
    const Register<Device>& r = *Find(offset);
    std::uint32_t& stored = values_[Index(r.offset)];
    const std::uint32_t old = stored;
    const std::uint32_t written = MergeWrite(old, offset, size, value);
    const std::uint32_t cleared = MergeWrite(0, offset, size, value) & r.clear_on_one;
    stored = (old & ~r.writable & ~cleared) | (written & r.writable);
    if (r.write == nullptr) return {};
    return (device.*r.write)(old, written);
  }

 private:
  std::size_t Index(std::uint32_t offset) const { return static_cast<std::size_t>(Find(offset) - table_.data()); }

  std::span<const Register<Device>> table_;
  std::vector<std::uint32_t> values_;
};

// What the bus sees of a device.
class Device {
 public:
  virtual ~Device() = default;
  virtual void Reset() = 0;
  // The name of the register that holds the offset; nullptr when the device has none there.
  virtual const char* RegisterName(std::uint32_t offset) const = 0;
  // Only for offsets RegisterName() knows.
  virtual std::uint32_t Read(std::uint32_t offset, unsigned size) = 0;
  virtual WriteEffect Write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
  // The reserved bits of the register that holds the offset.
  virtual std::uint32_t ReservedBits(std::uint32_t) const { return 0; }
};

// A Device served from its table; D derives from TableDevice<D>.
template <typename D>
class TableDevice : public Device {
 public:
  explicit TableDevice(std::span<const Register<D>> table) : block_(table) {}

  void Reset() override {
    block_.Reset();
    self().OnReset();
  }
  const char* RegisterName(std::uint32_t offset) const override {
    const Register<D>* r = block_.Find(offset);
    return r == nullptr ? nullptr : r->name;
  }
  std::uint32_t ReservedBits(std::uint32_t offset) const override {
    const Register<D>* r = block_.Find(offset);
    return r == nullptr ? 0 : r->reserved;
  }
  std::uint32_t Read(std::uint32_t offset, unsigned size) override {
    self().BeforeAccess();
    return block_.Read(self(), offset, size);
  }
  WriteEffect Write(std::uint32_t offset, unsigned size, std::uint32_t value) override {
    self().BeforeAccess();
    return block_.Write(self(), offset, size, value);
  }
  // The device's register table.
  std::span<const Register<D>> registers() const { return block_.table(); }

 protected:
  // Hooks a device may hide: extra state at reset, time's effects before an access.
  void OnReset() {}
  void BeforeAccess() {}
  std::uint32_t reg(std::uint32_t offset) const { return block_.Value(offset); }
  void set_reg(std::uint32_t offset, std::uint32_t value) { block_.Set(offset, value); }

 private:
  D& self() { return static_cast<D&>(*this); }
  const D& self() const { return static_cast<const D&>(*this); }
  RegisterBlock<D> block_;
};

}  // namespace sim
