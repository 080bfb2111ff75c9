/*
 * Takes each register access through the same steps: find the block, test its clock, check that
 * the device names the register, then pass the device an offset from the block's base. A step that
 * fails throws, so the device never sees that access. The Try forms follow the same path, so the
 * trace and the observer hear of a debugger's accesses too.
 */
#include "sim/bus.h"

#include <cstdio>

#include "sim/bus_error.h"
#include "sim/hex.h"
#include "sim/model_stop.h"

namespace sim {
const BusBlock* Bus::Decode(std::uint32_t address) const {
  // The first match wins, so where blocks overlap the one added earlier answers. Comparing address
  // - base avoids base + size, which wraps to 0 for a block at 0xFFFFF000 of size 0x1000.
  for (const BusBlock& b : blocks_)
    if (address >= b.base && address - b.base < b.size) return &b;
  return nullptr;
}

const BusBlock& Bus::Select(std::uint32_t address, const char* access) const {
  const BusBlock* b = Decode(address);
  if (b == nullptr)
    throw ModelStop(std::string(access) + " at " + Hex(address) + ": the board models no peripheral there");
  if (b->clocked && !b->clocked()) {
    // The direction comes from the first letter of access, so callers must pass "read" or "write".
    if (observer_ != nullptr) observer_->Gated(*b, address, access[0] == 'w');
    throw BusError(address, std::string(access) + " of " + b->description + " while its clock is gated");
  }
  return *b;
}

// The register's name, or where it lies when the device has none there: the
// offset in a named block, the address otherwise.
std::string Bus::RegisterLabel(const BusBlock& block, std::uint32_t address) const {
  const std::uint32_t offset = address - block.base;
  if (const char* name = block.device->RegisterName(offset)) return name;
  if (block.name.empty()) return Hex(address);
  char text[16];
  // Offset 0x18 gives "+0x018"; the longest, "+0xffffffff", still fits the buffer.
  std::snprintf(text, sizeof text, "+0x%03x", offset);
  return text;
}

std::uint32_t Bus::Read(std::uint32_t address, unsigned size) {
  const BusBlock& b = Select(address, "read");
  const std::uint32_t offset = address - b.base;
  if (b.device->RegisterName(offset) == nullptr)
    throw ModelStop("read of " + b.description + " register " + RegisterLabel(b, address) +
                    ", which the board does not model");
  return b.device->Read(offset, size);
}

WriteEffect Bus::Write(std::uint32_t address, unsigned size, std::uint32_t value) {
  const BusBlock& b = Select(address, "write");
  const std::uint32_t offset = address - b.base;
  const std::string label = RegisterLabel(b, address);
  // Traced before the register check, so a write that stops the run there still shows its line.
  if (trace_) trace_("  " + (b.name.empty() ? label : b.name + "." + label) + " <- " + Hex(value));
  if (b.device->RegisterName(offset) == nullptr)
    throw ModelStop("write of " + b.description + " register " + label + ", which the board does not model");
  if (observer_ != nullptr) observer_->BeforeWrite(b, offset, size, value);
  WriteEffect effect = b.device->Write(offset, size, value);
  return effect;
}

std::optional<std::uint32_t> Bus::TryRead(std::uint32_t address, unsigned size) {
  try {
    return Read(address, size);
  } catch (const BusError&) {
  } catch (const ModelStop&) {
  }
  // Other exception types pass through to the caller.
  return std::nullopt;
}

std::optional<WriteEffect> Bus::TryWrite(std::uint32_t address, unsigned size, std::uint32_t value) {
  try {
    return Write(address, size, value);
  } catch (const BusError&) {
  } catch (const ModelStop&) {
  }
  return std::nullopt;
}

}  // namespace sim
