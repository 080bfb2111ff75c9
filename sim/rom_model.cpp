/*
 * Fills the ROM with tables that lead to one stub per slot, turns a stub's address and r0 to r3
 * back into a call, and carries out that call's register accesses on the bus. Install and Decode
 * share one numbering, table times kSlots plus slot, and must change together. Execute takes its
 * arguments from Decode, so their number and widths come from the kFunctions entry. What the board
 * does not model ends in a ModelStop.
 */
#include "sim/rom_model.h"

#include <cstdio>
#include <string>

#include "platform/device/registers.h"
#include "sim/hex.h"
#include "sim/model_stop.h"

namespace sim {
namespace {

using namespace rom_layout;
using dev::rom::Function;
using dev::rom::Table;

std::string TableName(std::uint32_t table) {
  switch (static_cast<Table>(table)) {
    case Table::Uart: return "UART table (API entry 1)";
    case Table::Gpio: return "GPIO table (API entry 4)";
    case Table::SysCtl: return "system-control table (API entry 13)";
  }
  return "driver table of API entry " + std::to_string(table);
}

// Gating and presence registers of a peripheral identifier's class.
struct PeriphRegs {
  std::uint32_t present, gate, bit;
};
// The instance number is the bit position in both registers: instance 2 gives the mask 0x4.
PeriphRegs RegsOf(std::uint32_t id) {
  using namespace dev::periph;
  const std::uint32_t bit = 1u << Instance(id);
  if (Class(id) == kClassGpio && Instance(id) < 32) return {dev::sysctl::PPGPIO, dev::sysctl::RCGCGPIO, bit};
  if (Class(id) == kClassUart && Instance(id) < 32) return {dev::sysctl::PPUART, dev::sysctl::RCGCUART, bit};
  throw ModelStop("peripheral identifier " + Hex(id) + " names a peripheral class the board does not model");
}

// The model's register path: every word access on the bus, effects kept.
struct Access {
  Bus& bus;
  RomResult& result;
  std::uint32_t Read(std::uint32_t address) { return bus.Read(address, 4); }
  void Write(std::uint32_t address, std::uint32_t value) {
    // Only writes that changed something leave an effect, in the order the writes were made.
    const WriteEffect e = bus.Write(address, 4, value);
    if (e.changed) result.effects.push_back(e);
  }
  void SetBits(std::uint32_t address, std::uint32_t bits) { Write(address, Read(address) | bits); }
};

}  // namespace

void RomModel::Install(uc::Engine& engine) {
  std::vector<std::uint32_t> api(kTables);
  // A driver table takes 4 x 64 = 0x100 bytes, so the one for API entry 4 starts at kDriverTables
  // + 0x400.
  for (std::uint32_t t = 0; t < kTables; ++t) api[t] = kDriverTables + 4 * kSlots * t;
  engine.Write(dev::rom::kApiTable, api.data(), 4 * api.size());
  std::vector<std::uint32_t> slots(kTables * kSlots);
  // Bit 0 must be set: the core has no ARM state, and a BLX to an even address faults. Table 4,
  // slot 1 is index 257, its stub at kTrapBase + 0x202 and its entry one more.
  for (std::uint32_t i = 0; i < slots.size(); ++i) slots[i] = (kTrapBase + 2 * i) | 1u;  // Thumb
  engine.Write(kDriverTables, slots.data(), 4 * slots.size());
  const std::vector<std::uint16_t> stubs(kTables * kSlots, 0x4770);  // bx lr
  engine.Write(kTrapBase, stubs.data(), 2 * stubs.size());
  const std::uint16_t park = 0xE7FE;  // b .
  engine.Write(kReturnSentinel, &park, sizeof park);
}

RomCall RomModel::Decode(std::uint32_t pc, const std::uint32_t (&r)[4]) {
  // The reverse of Install's numbering, for a pc that IsTrap accepts: offset 0x202 gives index
  // 257, which is table 4, slot 1.
  const std::uint32_t index = (pc - kTrapBase) / 2;
  const RomSlot at{index / kSlots, index % kSlots};
  for (const dev::rom::Slot& f : dev::rom::kFunctions) {
    if (static_cast<std::uint32_t>(f.table) != at.table || f.slot != at.slot) continue;
    RomCall call{f.function, {f.name, {}}};
    // Bit i of byte_args cuts argument i to its low byte, so 0x141 arrives as 0x41. The arguments
    // are register arguments only, at most the four in r.
    for (unsigned i = 0; i < f.args; ++i) call.call.args.push_back(((f.byte_args >> i) & 1u) ? r[i] & 0xFF : r[i]);
    return call;
  }
  throw ModelStop("ROM call through a slot the board does not model: " + TableName(at.table) + ", slot " +
                      std::to_string(at.slot),
                  at);
}

// r0 stays empty for a function without a result. Register writes made before a throw have already
// reached the bus.
RomResult RomModel::Execute(const RomCall& rom_call, Bus& bus, const std::function<bool()>& wait) {
  const auto& a = rom_call.call.args;
  RomResult result;
  Access io{bus, result};
  switch (rom_call.function) {
    case Function::SysCtlPeripheralPresent: {
      const PeriphRegs regs = RegsOf(a[0]);
      result.r0 = (io.Read(regs.present) & regs.bit) != 0 ? 1u : 0u;
      break;
    }
    case Function::SysCtlPeripheralEnable: {
      const PeriphRegs regs = RegsOf(a[0]);
      io.SetBits(regs.gate, regs.bit);
      break;
    }
    case Function::GPIOPinConfigure: {
      // The board has port A only; its words carry nothing above the pin field.
      if ((a[0] & 0xFFFF0000u) != 0) throw ModelStop("pin-function word " + Hex(a[0]) + " names a port the board does not model");
      const std::uint32_t pctl = dev::gpio::kPortABase + dev::gpio::PCTL;
      const std::uint32_t shift = dev::gpio::PinFunctionShift(a[0]);
      // Pin fields are four bits wide, so 28 is the last shift that fits the word. The test comes
      // before the first bus access, so a refused word changes nothing.
      if (shift > 28) throw ModelStop("pin-function word " + Hex(a[0]) + " has no pin field the board knows");
      const std::uint32_t old = io.Read(pctl);
      // Clears the pin's own field and keeps the others: shift 4 with code 1 clears 0xF0 and sets
      // 0x10.
      io.Write(pctl, (old & ~(0xFu << shift)) | (dev::gpio::PinFunctionCode(a[0]) << shift));
      break;
    }
    case Function::GPIOPinTypeUART:
      io.SetBits(a[0] + dev::gpio::AFSEL, a[1]);
      io.SetBits(a[0] + dev::gpio::DEN, a[1]);
      break;
    case Function::UARTConfigSetExpClk: {
      const std::uint32_t base = a[0], clock = a[1], baud = a[2], config = a[3];
      if (baud == 0) throw ModelStop("ROM_UARTConfigSetExpClk with baud rate 0");
      // Divisor clock / (16 x baud) in 64ths, rounded: IBRD the integer part, FBRD the 64ths.
      const bool hse = (io.Read(base + dev::uart::CTL) & dev::uart::kCtlHse) != 0;
      // Widened to 64 bits because the product can exceed 32. Clock 16 MHz, baud 115200 and HSE
      // clear give 1111, then div64 556, so IBRD is 8 and FBRD 44. HSE halves the oversampling and
      // so doubles the divisor.
      const std::uint64_t scaled = (std::uint64_t{clock} * (hse ? 16 : 8)) / baud;  // 2 x 64ths
      const std::uint64_t div64 = (scaled + 1) / 2;
      io.Write(base + dev::uart::IBRD, static_cast<std::uint32_t>(div64 / 64));
      io.Write(base + dev::uart::FBRD, static_cast<std::uint32_t>(div64 % 64));
      // Written after the divisors, which this UART takes over on an LCRH write. The word replaces
      // the whole register, FIFO enable included; UARTEnable sets that bit again.
      io.Write(base + dev::uart::LCRH, config);
      break;
    }
    case Function::UARTEnable:
      // The FIFOs on, then transmitter, receiver and the UART.
      io.SetBits(a[0] + dev::uart::LCRH, dev::uart::kLcrhFen);
      io.SetBits(a[0] + dev::uart::CTL, dev::uart::kCtlUartEn | dev::uart::kCtlTxe | dev::uart::kCtlRxe);
      break;
    case Function::UARTCharPut:
      // Blocks until the transmit FIFO has room: time passes, no instruction runs.
      while ((io.Read(a[0] + dev::uart::FR) & dev::uart::kFrTxFull) != 0) {
        // FR is read again after each wait, since passing time is what drains the FIFO. Without
        // the throw a transmitter that cannot send would keep this loop going for ever.
        if (!wait())
          throw ModelStop("ROM_UARTCharPut would wait for ever: the transmit FIFO of the UART at " + Hex(a[0]) +
                          " is full and its transmitter cannot send (disabled or without a baud clock)");
      }
      io.Write(a[0] + dev::uart::DR, a[1]);
      break;
  }
  return result;
}

}  // namespace sim
