// Fixture images that each break one rule of the device: the board must
// answer as the device would, or stop and say what it does not model.
#include <gtest/gtest.h>

#include "platform/device/registers.h"
#include "platform/rom_functions.h"
#include "sim_test_support.h"

namespace {

simtest::Ran RunFixture(const std::string& name) {
  static std::vector<std::unique_ptr<sim::ElfImage>> images;  // outlive the boards
  images.push_back(std::make_unique<sim::ElfImage>(sim::ElfImage::Load(simtest::Fixture(name))));
  return simtest::RunImage(*images.back());
}

TEST(DeviceRules, TouchingAGatedUartFaultsIntoFaultIsr) {
  const auto run = RunFixture("gated_uart");
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedInHandler) << run.result.message;
  EXPECT_EQ(run.result.symbol, "FaultISR");
  EXPECT_EQ(run.result.active_exception, sim::exc::kHardFault);
  EXPECT_EQ(run.board->uart(0).ctl(), dev::uart::kCtlTxe | dev::uart::kCtlRxe)
      << "the write did not reach UART0: its control register keeps the reset value";
  // A buffered store: imprecise, no BFAR; BusFault is disabled, so HardFault.
  EXPECT_EQ(run.board->core().cfsr(), sim::core::cfsr::kImpreciseErr);
  EXPECT_EQ(run.board->core().hfsr(), sim::core::hfsr::kForced);
}

TEST(DeviceRules, AnUnmodelledRomSlotStopsTheRunNamingTableAndSlot) {
  const auto run = RunFixture("unmodelled_rom_slot");
  EXPECT_EQ(run.result.outcome, sim::Outcome::ModelStopped);
  EXPECT_EQ(run.result.rom_slot, (sim::RomSlot{static_cast<std::uint32_t>(dev::rom::Table::Uart), 3}));
  EXPECT_NE(run.result.message.find("UART table (API entry 1), slot 3"), std::string::npos) << run.result.message;
}

TEST(DeviceRules, AnFpuInstructionBeforeCpacrGrantsAccessFaults) {
  const auto run = RunFixture("fpu_before_cpacr");
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedInHandler) << run.result.message;
  EXPECT_EQ(run.result.symbol, "FaultISR");
  EXPECT_EQ(run.result.active_exception, sim::exc::kHardFault);
  EXPECT_EQ(run.board->core().cpacr(), 0u);
  EXPECT_EQ(run.board->core().cfsr(), sim::core::cfsr::kNoCp);
  EXPECT_EQ(run.board->core().hfsr(), sim::core::hfsr::kForced);
}

}  // namespace
