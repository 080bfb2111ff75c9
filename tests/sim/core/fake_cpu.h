// A CoreAccess over plain memory and a register file, for the core model's
// unit tests: a vector table at 0, SRAM at 0x20000000, nothing elsewhere.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "sim/core/core_access.h"
#include "sim/core/system_map.h"

namespace coretest {

using sim::core::Reg;

class FakeCpu : public sim::core::CoreAccess {
 public:
  static constexpr std::uint32_t kFlashSize = 0x1000, kSramBase = 0x20000000, kSramSize = 0x8000;
  static constexpr std::uint32_t kStackTop = kSramBase + 0x800;
  static constexpr std::uint32_t kHandlerBase = 0x400;  // handler of n at kHandlerBase + 0x10 * n

  FakeCpu() : flash_(kFlashSize / 4, 0), sram_(kSramSize / 4, 0) {
    flash_[0] = kStackTop;
    flash_[1] = 0x101;
    for (unsigned n = 2; n < 64; ++n) flash_[n] = (kHandlerBase + 0x10 * n) | 1u;
    regs_[Reg::XPSR] = sim::core::xpsr::kThumb;
  }

  std::uint32_t Get(Reg r) override { return regs_[r]; }
  void Set(Reg r, std::uint32_t v) override { regs_[r] = v; }
  bool ReadWord(std::uint32_t a, std::uint32_t& v) override {
    if (std::uint32_t* w = Word(a)) return v = *w, true;
    return false;
  }
  bool WriteWord(std::uint32_t a, std::uint32_t v) override {
    if (a < kFlashSize) return false;  // flash is read-only to the core
    if (std::uint32_t* w = Word(a)) return *w = v, true;
    return false;
  }

  std::uint32_t& vector(unsigned n) { return flash_[n]; }
  std::uint32_t mem(std::uint32_t a) { return *Word(a); }
  void set_mem(std::uint32_t a, std::uint32_t v) { *Word(a) = v; }
  static std::uint32_t Handler(unsigned n) { return kHandlerBase + 0x10 * n; }

 private:
  std::uint32_t* Word(std::uint32_t a) {
    if ((a & 3u) != 0) return nullptr;
    if (a < kFlashSize) return &flash_[a / 4];
    if (a >= kSramBase && a - kSramBase < kSramSize) return &sram_[(a - kSramBase) / 4];
    return nullptr;
  }
  std::vector<std::uint32_t> flash_, sram_;
  std::map<Reg, std::uint32_t> regs_;
};

}  // namespace coretest
