// The device's peripherals as the board models them: system control (the
// clocks), GPIO port A, the three UARTs with UART0's line, the bus that
// decodes their registers (the board adds the core's own spaces to it), and
// the schedule of their next events in time.
//
// Sync brings them to now: the lines carry what the UARTs did, the clock
// registers set the core clock's frequency (and the UARTs' system clock),
// and the schedule learns when each device next changes by itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/board_records.h"
#include "sim/bus.h"
#include "sim/devices/gpio.h"
#include "sim/devices/sysctl.h"
#include "sim/devices/uart.h"
#include "sim/time.h"
#include "sim/uart_line.h"

namespace sim {

class Peripherals {
 public:
  // `time` is what the devices read the time from; `core_clock` is the
  // clock the system clock drives.
  Peripherals(const Clock& time, CoreClock& core_clock, const Options& options);
  Peripherals(const Peripherals&) = delete;
  Peripherals& operator=(const Peripherals&) = delete;

  Bus& bus() { return bus_; }
  const SysCtl& sysctl() const { return sysctl_; }
  const Gpio& gpio_a() const { return gpio_; }
  const Uart& uart(unsigned index) const { return uarts_.at(index); }
  UartLine& line() { return line_; }
  const UartLine& line() const { return line_; }

  void Reset();
  // `count`: the instructions executed by now, for the wire's record.
  void Sync(std::uint64_t count);
  // When the next device event falls; kNever when none waits.
  Time NextEvent() const { return schedule_.Earliest().at; }
  // After the run: the UARTs finish what they hold, time going on.
  void Drain(std::uint64_t count);
  // The rate the image asked of the UART at `base` (ROM_UARTConfigSetExpClk).
  void BaudRequested(std::uint32_t base, std::uint32_t baud);
  std::vector<UartReport> Uarts() const;
  // UART `index` asserts its NVIC line (dev::uart::kIrq) now.
  bool InterruptAsserted(unsigned index) const { return uarts_[index].InterruptAsserted(); }
  // UART `index` has an interrupt source unmasked (IM), so events to come may assert its line.
  bool InterruptUnmasked(unsigned index) const { return uarts_[index].InterruptUnmasked(); }
  // The core sleeps (or runs again): a live terminal may be waited for.
  void SetIdle(bool idle) { line_.SetIdle(idle); }

 private:
  void UpdateSystemClock();
  void NotePllLock();  // a new lock of the PLL, to Options::event

  const Clock& time_;
  CoreClock& core_clock_;
  const Options& options_;
  SysCtl sysctl_;
  Gpio gpio_;
  std::array<Uart, kUartCount> uarts_;
  UartLine line_{options_, uarts_, gpio_};
  Bus bus_;
  Scheduler schedule_;
  std::array<std::optional<std::uint32_t>, kUartCount> requested_baud_;
  std::optional<Time> pll_lock_told_;
};

}  // namespace sim
