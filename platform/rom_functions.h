// The on-chip ROM's driver library: the API table is an array of pointers to
// driver tables; a driver table is an array of function pointers, indexed by
// slot.
//
// kFunctions is the one list of the ROM functions this project calls: the
// device binding jumps through it, the host recorder names its calls from it
// and the simulator's ROM model decodes its traps with it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dev::rom {

inline constexpr std::uint32_t kApiTable = 0x01000010;

enum class Table : std::uint32_t { Uart = 1, Gpio = 4, SysCtl = 13 };

// Address of the API table's word that points at a driver table.
constexpr std::uint32_t TableEntry(Table t) { return kApiTable + 4 * static_cast<std::uint32_t>(t); }
static_assert(TableEntry(Table::Uart) == 0x01000014);
static_assert(TableEntry(Table::Gpio) == 0x01000020);
static_assert(TableEntry(Table::SysCtl) == 0x01000044);

enum class Function : std::size_t {
  UARTCharPut,
  UARTConfigSetExpClk,
  UARTEnable,
  GPIOPinTypeUART,
  GPIOPinConfigure,
  SysCtlPeripheralPresent,
  SysCtlPeripheralEnable,
};

struct Slot {
  Function function;
  Table table;
  std::uint32_t slot;
  const char* name;        // the platform operation's name
  unsigned args;           // arguments, in r0 upwards
  std::uint32_t byte_args;  // bit i: argument i is an 8-bit value
};

inline constexpr Slot kFunctions[] = {
    {Function::UARTCharPut, Table::Uart, 0, "ROM_UARTCharPut", 2, 0b10},
    {Function::UARTConfigSetExpClk, Table::Uart, 5, "ROM_UARTConfigSetExpClk", 4, 0},
    {Function::UARTEnable, Table::Uart, 7, "ROM_UARTEnable", 1, 0},
    {Function::GPIOPinTypeUART, Table::Gpio, 21, "ROM_GPIOPinTypeUART", 2, 0b10},
    {Function::GPIOPinConfigure, Table::Gpio, 26, "ROM_GPIOPinConfigure", 1, 0},
    {Function::SysCtlPeripheralPresent, Table::SysCtl, 4, "ROM_SysCtlPeripheralPresent", 1, 0},
    {Function::SysCtlPeripheralEnable, Table::SysCtl, 6, "ROM_SysCtlPeripheralEnable", 1, 0},
};

constexpr const Slot& Of(Function f) { return kFunctions[static_cast<std::size_t>(f)]; }

// The list is in the order of Function, so Of() indexes it.
constexpr bool InFunctionOrder() {
  for (std::size_t i = 0; i < sizeof kFunctions / sizeof kFunctions[0]; ++i) {
    if (static_cast<std::size_t>(kFunctions[i].function) != i) return false;
  }
  return true;
}
static_assert(InFunctionOrder());

}  // namespace dev::rom
