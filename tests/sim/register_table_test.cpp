// The devices' register tables (the core's own: tests/sim/core): every register comes out of reset with the
// value its row gives, and no write changes a bit the row makes read-only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/device/registers.h"
#include "sim/devices/gpio.h"
#include "sim/devices/sysctl.h"
#include "sim/devices/uart.h"

namespace {

struct NoTime : sim::Clock {
  sim::Time Now() const override { return 0; }
};

// Each register of the table: read after reset, then after writes of all
// ones and of all zeros; the last is checked once the device is reset again.
template <typename D>
void CheckTable(D& device, const std::string& what) {
  for (const sim::Register<D>& r : device.registers()) {
    if (r.read != nullptr) continue;  // a computed value: no stored reset value
    const std::string reg = what + "." + r.name;
    device.Reset();
    EXPECT_EQ(device.Read(r.offset, 4), r.reset) << reg << " after reset";
    EXPECT_EQ(r.reset & r.reserved, 0u) << reg << ": reserved bits reset to 0";
    for (const std::uint32_t value : {0xFFFFFFFFu, 0x00000000u}) {
      device.Write(r.offset, 4, value);
      EXPECT_EQ(device.Read(r.offset, 4) & r.read_only(), r.reset & r.read_only())
          << reg << ": a write of " << value << " changed a read-only bit";
    }
    device.Write(r.offset, 4, ~r.reset);
    device.Reset();
    EXPECT_EQ(device.Read(r.offset, 4), r.reset) << reg << " after a write and a reset";
  }
}

TEST(RegisterTables, ResetValuesAndReadOnlyBitsHold) {
  NoTime clock;
  sim::SysCtl sysctl(clock);
  CheckTable(sysctl, "SYSCTL");
  sim::Gpio gpio;
  CheckTable(gpio, "GPIOA");
  sim::Uart uart(clock);
  CheckTable(uart, "UART0");
}

// Narrow writes reach only their own byte lanes; the row's masks still apply.
TEST(RegisterTables, ByteAndHalfwordWritesMergeIntoTheirWord) {
  sim::Gpio gpio;
  gpio.Reset();
  const std::uint32_t pctl = dev::gpio::PCTL, den = dev::gpio::DEN;
  gpio.Write(pctl + 1, 1, 0x11);
  gpio.Write(pctl + 2, 2, 0x2233);
  EXPECT_EQ(gpio.pctl(), 0x22331100u);
  EXPECT_EQ(gpio.Read(pctl + 2, 1), 0x33u);
  gpio.Write(den + 1, 1, 0xFF);  // above DEN's eight pins: read-only
  gpio.Write(den, 2, 0x0102);
  EXPECT_EQ(gpio.den(), 0x02u);
}

}  // namespace
