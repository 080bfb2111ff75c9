// The ROM_ operations: each one loads its driver table from the ROM's API
// table, loads its slot and jumps there. Table and slot come from the one
// list of platform/rom_functions.h.

#include <cstdint>

#include "platform/platform.h"
#include "platform/device/rom_lookup.h"
#include "platform/rom_functions.h"

namespace {

using dev::rom::Function;

// The API table's words lie within the first 256 bytes of the ROM: its base
// is one move, the entry a load offset from it.
constexpr std::uint32_t kRomOffsetMask = 0xFF;

template <Function F, typename Fn>
inline Fn RomFunction() {
  return dev::rom::Lookup<F, Fn>();
}

}  // namespace

// The ROM's own answer, a word that is nonzero when the peripheral is present.
std::uint32_t ROM_SysCtlPeripheralPresent(std::uint32_t ui32Peripheral) {
  return RomFunction<Function::SysCtlPeripheralPresent, std::uint32_t (*)(std::uint32_t)>()(
      ui32Peripheral);
}

void ROM_SysCtlPeripheralEnable(std::uint32_t ui32Peripheral) {
  RomFunction<Function::SysCtlPeripheralEnable, void (*)(std::uint32_t)>()(ui32Peripheral);
}

void ROM_GPIOPinConfigure(std::uint32_t ui32PinConfig) {
  RomFunction<Function::GPIOPinConfigure, void (*)(std::uint32_t)>()(ui32PinConfig);
}

void ROM_GPIOPinTypeUART(std::uint32_t ui32Port, std::uint8_t ui8Pins) {
  RomFunction<Function::GPIOPinTypeUART, void (*)(std::uint32_t, std::uint8_t)>()(ui32Port, ui8Pins);
}

// All four argument registers are taken, so the jump goes through ip, which
// the calling convention lets a call clobber; no register needs saving.
[[gnu::naked]] void ROM_UARTConfigSetExpClk(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
  constexpr const dev::rom::Slot& slot = dev::rom::Of(Function::UARTConfigSetExpClk);
  constexpr std::uint32_t entry = dev::rom::TableEntry(slot.table);
  constexpr std::uint32_t base = entry & ~kRomOffsetMask;  // one move, then offsets
  asm volatile(
      "  mov ip, %[base]\n"
      "  ldr ip, [ip, %[entry]]\n"
      "  ldr ip, [ip, %[slot]]\n"
      "  bx ip\n"
      :
      : [base] "i"(base), [entry] "i"(entry - base), [slot] "i"(slot.slot * 4));
}

void ROM_UARTEnable(std::uint32_t ui32Base) {
  RomFunction<Function::UARTEnable, void (*)(std::uint32_t)>()(ui32Base);
}

void ROM_UARTCharPut(std::uint32_t ui32Base, unsigned char ucData) {
  RomFunction<Function::UARTCharPut, void (*)(std::uint32_t, unsigned char)>()(ui32Base, ucData);
}
