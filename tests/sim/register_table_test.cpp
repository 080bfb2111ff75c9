// The devices' register tables (the core's own: tests/sim/core): every register comes out of reset with the
// value its row gives, and no write changes a bit the row makes read-only; the UART's derived status
// registers and its write-one-to-clear ones.
#include <gtest/gtest.h>

#include <string>
#include <utility>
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

struct SetTime : sim::Clock {
  sim::Time t = 0;
  sim::Time Now() const override { return t; }
};

// UART0 at 115200 8N1 from the internal oscillator (8 + 44/64), enabled,
// with the FIFO or the one-entry holding register.
constexpr sim::BitClock k115200{dev::sysctl::kPioscHz, 8 * 64 + 44};
void Configure(sim::Uart& u, bool fifo) {
  using namespace dev::uart;
  u.Reset();
  u.Write(CC, 4, kClockPiosc);
  u.Write(IBRD, 4, 8);
  u.Write(FBRD, 4, 44);
  u.Write(LCRH, 4, kConfig8N1 | (fifo ? kLcrhFen : 0));
  u.Write(CTL, 4, kCtlUartEn | kCtlTxe | kCtlRxe);
}
// An 8N1 frame of `data` from `at`; a low stop bit with `framing_error`.
void Frame(sim::Uart& u, sim::Time at, std::uint8_t data, bool framing_error = false) {
  u.ReceiveFrame(at, static_cast<std::uint16_t>((unsigned{data} << 1) | (framing_error ? 0 : 1u << 9)), 10, k115200);
}

TEST(UartRegisters, StatusAtResetAndWriteOneToClear) {
  using namespace dev::uart;
  SetTime clock;
  sim::Uart u(clock);
  u.Reset();
  for (const auto& [offset, value] : {std::pair{FR, kFrTxEmpty | kFrRxEmpty}, {RSR, 0u}, {RIS, 0u}, {MIS, 0u},
                                     {IFLS, kIflsReset}, {IM, 0u}, {CTL, kCtlReset}, {DR, 0u}})
    EXPECT_EQ(u.Read(offset, 4), value) << u.RegisterName(offset);
  Configure(u, false);
  Frame(u, 0, 'A', true);
  clock.t = k115200.BitStart(10);
  EXPECT_EQ(u.Read(RIS, 4), kIntFe | kIntRx) << "one entry held: at its level";
  EXPECT_EQ(u.Read(MIS, 4), 0u);
  EXPECT_FALSE(u.InterruptAsserted());
  u.Write(IM, 4, kIntFe);
  EXPECT_EQ(u.Read(MIS, 4), kIntFe);
  EXPECT_TRUE(u.InterruptAsserted());
  u.Write(ICR, 4, 0);
  EXPECT_EQ(u.Read(RIS, 4), kIntFe | kIntRx) << "a written 0 clears nothing";
  u.Write(ICR, 4, kIntFe);
  EXPECT_EQ(u.Read(RIS, 4), kIntRx);
  EXPECT_FALSE(u.InterruptAsserted());
  EXPECT_EQ(u.Read(FR, 4), kFrRxFull | kFrTxEmpty);
  // A second frame finds the holding register full: overrun, the first kept.
  Frame(u, clock.t, 'B');
  clock.t += k115200.BitStart(10);
  EXPECT_EQ(u.Read(RIS, 4), kIntOe | kIntRx);
  EXPECT_EQ(u.Read(DR, 4), 'A' | kDrFe);
  EXPECT_EQ(u.Read(RSR, 4), kRsrOe | (kDrFe >> kDrErrorShift));
  EXPECT_EQ(u.Read(RIS, 4), kIntOe) << "RX clears as the entry is read";
  u.Write(RSR, 4, 0);  // ECR: any write clears the errors
  EXPECT_EQ(u.Read(RSR, 4), 0u);
  EXPECT_EQ(u.Read(FR, 4), kFrRxEmpty | kFrTxEmpty);
}

// With the FIFO, one character below the level: the time-out 32 bit times
// after it, cleared by reading the FIFO empty.
TEST(UartRegisters, ReceiveTimeOutAfter32BitTimes) {
  using namespace dev::uart;
  SetTime clock;
  sim::Uart u(clock);
  Configure(u, true);
  Frame(u, 0, 'x');
  const sim::Time arrived = k115200.BitStart(10) - k115200.BitStart(1) / 2;  // the middle of the stop bit
  EXPECT_EQ(u.NextEvent(), arrived);
  clock.t = arrived;
  EXPECT_EQ(u.Read(RIS, 4), 0u);
  EXPECT_EQ(u.NextEvent(), arrived + k115200.BitStart(kRxTimeoutBits));
  clock.t = arrived + k115200.BitStart(kRxTimeoutBits);
  EXPECT_EQ(u.Read(RIS, 4), kIntRt);
  EXPECT_EQ(u.Read(DR, 4), static_cast<std::uint32_t>('x'));
  EXPECT_EQ(u.Read(RIS, 4), 0u);
}

}  // namespace
