// A core over a FakeCpu, reset, with helpers for its system registers: the
// starting point of every core model unit test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "fake_cpu.h"
#include "sim/core/core.h"

namespace coretest {

struct Rig {
  FakeCpu cpu;
  sim::core::Core core{cpu};
  Rig() { core.Reset(); }
  void Write(std::uint32_t a, std::uint32_t v, unsigned size = 4) { ASSERT_TRUE(core.WriteRegister(a, size, v)); }
  std::uint32_t Read(std::uint32_t a, unsigned size = 4) { return core.ReadRegister(a, size).value(); }
  void EnableIrq(unsigned irq, std::uint32_t priority) {
    Write(sim::core::scs::IPR0 + irq, priority, 1);
    Write(sim::core::scs::ISER0 + 4 * (irq / 32), 1u << (irq % 32));
  }
  unsigned Ipsr() { return cpu.Get(Reg::XPSR) & 0x1FF; }
};

}  // namespace coretest
