/*
 * Runs a make-believe core over three byte arrays, one each for flash, ROM and RAM. The pc lives
 * in the register table as four little-endian bytes, so register writes and Resume move the same
 * value. Debugger reads and the core's own accesses find their byte through one address lookup,
 * while debugger writes reach only RAM and flash has its own programming path. Resume steps
 * through addresses two at a time until a stop applies.
 */
#include "tests/gdb/fake_target.h"

namespace gdbtest {

using sim::gdb::MemoryRegion;
using sim::gdb::StopReason;

FakeTarget::FakeTarget() : flash_(kFlashSize, 0xFF), rom_(kRomSize, 0xA5), ram_(kRamSize, 0) {
  for (const auto& r : sim::gdb::kRegisters) registers_.emplace_back(r.bits / 8, 0);
  // Each register starts with its own number in its lowest byte, so that they read back
  // differently; SetPc then replaces the pc's.
  for (unsigned n = 0; n < registers_.size(); ++n) registers_[n][0] = static_cast<std::uint8_t>(n);
  SetPc(kStartPc);
}

std::uint32_t FakeTarget::pc() const {
  const auto& v = registers_[sim::gdb::reg::kPc];
  return static_cast<std::uint32_t>(v[0] | v[1] << 8 | v[2] << 16 | v[3] << 24);
}

void FakeTarget::SetPc(std::uint32_t pc) {
  registers_[sim::gdb::reg::kPc] = {static_cast<std::uint8_t>(pc), static_cast<std::uint8_t>(pc >> 8),
                                    static_cast<std::uint8_t>(pc >> 16), static_cast<std::uint8_t>(pc >> 24)};
}

std::optional<std::vector<std::uint8_t>> FakeTarget::ReadRegister(unsigned number) {
  if (number >= registers_.size()) return std::nullopt;
  return registers_[number];
}

bool FakeTarget::WriteRegister(unsigned number, const std::vector<std::uint8_t>& value) {
  if (number >= registers_.size() || value.size() != registers_[number].size()) return false;
  registers_[number] = value;
  return true;
}

std::uint8_t* FakeTarget::At(std::uint32_t address) {
  // Unsigned wrap-around lets one comparison test both ends: 0x00FFFFFF - kRomBase gives
  // 0xFFFFFFFF, which is not below 0x100.
  if (address - kFlashBase < kFlashSize) return &flash_[address - kFlashBase];
  if (address - kRomBase < kRomSize) return &rom_[address - kRomBase];
  if (address - kRamBase < kRamSize) return &ram_[address - kRamBase];
  return nullptr;
}

std::vector<std::uint8_t> FakeTarget::ReadMemory(std::uint32_t address, std::uint32_t size) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t i = 0; i < size; ++i) {
    const std::uint8_t* b = At(address + i);
    // The read ends at the first unmapped byte, so the result can be short: 4 bytes from 0xFFE
    // give 2.
    if (b == nullptr || address + i < address) break;
    out.push_back(*b);
  }
  return out;
}

bool FakeTarget::WriteMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  // The whole range is checked before a byte is stored, so a refused write leaves RAM unchanged.
  for (std::uint32_t i = 0; i < bytes.size(); ++i) {
    const std::uint32_t a = address + i;
    if (a < address || a - kRamBase >= kRamSize) return false;  // only RAM is writable
  }
  for (std::uint32_t i = 0; i < bytes.size(); ++i) ram_[address + i - kRamBase] = bytes[i];
  return true;
}

bool FakeTarget::ProgramFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  // Comparing with the room left avoids an overflowing sum: at 0xC00, up to 0x400 bytes fit.
  if (address - kFlashBase > kFlashSize || bytes.size() > kFlashSize - (address - kFlashBase)) return false;
  std::copy(bytes.begin(), bytes.end(), flash_.begin() + (address - kFlashBase));
  programmed.emplace_back(address, bytes);
  return true;
}

std::vector<MemoryRegion> FakeTarget::MemoryMap() const {
  return {{MemoryRegion::Kind::Flash, kFlashBase, kFlashSize, kEraseBlock},
          {MemoryRegion::Kind::Rom, kRomBase, kRomSize, 0},
          {MemoryRegion::Kind::Ram, kRamBase, kRamSize, 0}};
}

StopReason FakeTarget::Resume(sim::gdb::ResumeMode mode, const sim::gdb::DebugPoints& points,
                              const std::function<bool()>& interrupted) {
  for (bool first = true;; first = false) {
    const std::uint32_t at = pc();
    // Tested before the range check, which would report 0x200 as a fault.
    if (at == kExitPc && !spin) return StopReason{StopReason::Kind::Exited, {}, {}, kExitCode};
    if (at < kStartPc || at >= kExitPc) return StopReason{StopReason::Kind::Exited, {}, {}, kFaultExitCode};
    if (instructions >= limit) return StopReason{StopReason::Kind::Exited, {}, {}, kLimitExitCode};
    // The first instruction ignores its breakpoint, or resuming from one would never get past it.
    if (!first) {
      if (const auto kind = points.BreakpointAt(at)) return StopReason{StopReason::Kind::Breakpoint, *kind, {}, 0};
    }
    if (interrupted()) return StopReason{StopReason::Kind::Interrupted, {}, {}, 0};
    ++instructions;
    std::optional<sim::gdb::WatchHit> hit;
    if (const auto a = accesses.find(at); a != accesses.end()) {
      const Access& access = a->second;
      if (access.write) {
        for (unsigned i = 0; i < access.size; ++i)
          if (std::uint8_t* b = At(access.address + i)) *b = static_cast<std::uint8_t>(at);
      }
      hit = points.Hit(access.address, access.size, access.write);
    }
    // The pc moves on before a watchpoint is reported; when spinning, 0x1FE leads back to 0x100.
    SetPc(spin && at + 2 == kExitPc ? kStartPc : at + 2);
    if (hit) return StopReason{StopReason::Kind::Watchpoint, {}, *hit, 0};
    if (mode == sim::gdb::ResumeMode::Step) return StopReason{};
  }
}

void FakeTarget::Reset() {
  // Memory and the instruction count survive, so the limit spans resets.
  ++resets;
  for (auto& r : registers_) std::fill(r.begin(), r.end(), 0);
  SetPc(kStartPc);
}

}  // namespace gdbtest
