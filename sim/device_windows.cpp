/*
 * Puts callbacks for the device windows into the engine. A callback turns the window offset back
 * into an absolute address and does its work inside WindowSide::Access, so time is up to date
 * before the device sees the access and an exception ends as a stop of the engine. Register
 * windows pass a privilege check and then the bus; alias windows go to the bit-band object.
 */
#include "sim/device_windows.h"

#include "sim/bus_error.h"
#include "sim/core/bit_band.h"
#include "sim/memory_map.h"

namespace sim {

void DeviceWindows::Map() {
  for (const Region& window : {kPeripherals, kSystemControlSpace, kDwt}) MapRegisters(window.base, window.size);
  for (const std::uint32_t alias : {core::bitband::kSramAlias, core::bitband::kPeripheralAlias})
    MapAlias(alias, core::bitband::kAliasSize);
}

// Thrown before the access is made, so an unprivileged one faults precisely.
void DeviceWindows::RequirePrivilege(std::uint32_t base, std::uint32_t address, bool write) const {
  if (base != kPeripherals.base && !core_.SystemAccessAllowed(address, write))
    throw BusError(address, "unprivileged access to the system control space");
}

void DeviceWindows::MapRegisters(std::uint32_t base, std::uint32_t size) {
  // The callbacks outlive this call, so they hold `base` by value; `this` must stay valid as long
  // as the engine may call them.
  engine_.MapMmio(
      base, size,
      [this, base](std::uint64_t offset, unsigned bytes) {
        const std::uint32_t address = base + static_cast<std::uint32_t>(offset);
        std::uint32_t value = 0;
        side_.Access(address, false, [&] {
          RequirePrivilege(base, address, false);
          value = bus_.Read(address, bytes);
        });
        return std::uint64_t{value};
      },
      [this, base](std::uint64_t offset, unsigned bytes, std::uint64_t value) {
        const std::uint32_t address = base + static_cast<std::uint32_t>(offset);
        side_.Access(address, true, [&] {
          RequirePrivilege(base, address, true);
          // The privilege check stays outside this try: its BusError must fault at once and not
          // reach Refused, which could turn it into an imprecise fault.
          try {
            side_.Wrote(bus_.Write(address, bytes, static_cast<std::uint32_t>(value)));
          } catch (const BusError& error) {
            if (!side_.Refused(error)) throw;
          }
          // Also reached when Refused took the error, but not after a rethrow.
          side_.AfterWindowWrite();
        });
      });
}

void DeviceWindows::MapAlias(std::uint32_t base, std::uint32_t size) {
  engine_.MapMmio(
      base, size,
      [this, base](std::uint64_t offset, unsigned) {
        const std::uint32_t address = base + static_cast<std::uint32_t>(offset);
        std::uint32_t value = 0;
        side_.Access(address, false, [&] { value = bit_band_.Read(address); });
        return std::uint64_t{value};
      },
      [this, base](std::uint64_t offset, unsigned, std::uint64_t value) {
        const std::uint32_t address = base + static_cast<std::uint32_t>(offset);
        side_.Access(address, true, [&] { side_.Wrote(bit_band_.Write(address, static_cast<std::uint32_t>(value))); });
      });
}

}  // namespace sim
