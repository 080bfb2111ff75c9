#include "sim/devices/gpio.h"

#include "platform/device/registers.h"

namespace sim {

using namespace dev::gpio;

// Every register takes part in routing a pin, so every write may change
// what drives one: the board looks at the pins at once.
const Register<Gpio> Gpio::kRegisters[] = {
    {"AFSEL", AFSEL, 0, 0xFF, 0, nullptr, &Gpio::PinsWritten, 0xFFFFFF00u},
    {"DEN", DEN, 0, 0xFF, 0, nullptr, &Gpio::PinsWritten, 0xFFFFFF00u},
    {"PCTL", PCTL, 0, 0xFFFFFFFF, 0, nullptr, &Gpio::PinsWritten},
};

Gpio::Gpio() : TableDevice(kRegisters) {}

WriteEffect Gpio::PinsWritten(std::uint32_t, std::uint32_t) { return WriteEffect::Changed(); }

std::uint32_t Gpio::afsel() const { return reg(AFSEL); }
std::uint32_t Gpio::den() const { return reg(DEN); }
std::uint32_t Gpio::pctl() const { return reg(PCTL); }

bool Gpio::PinRoutedTo(unsigned pin, std::uint32_t function) const {
  const bool alternate = (afsel() >> pin) & 1u;
  const bool digital = (den() >> pin) & 1u;
  return alternate && digital && ((pctl() >> (4 * pin)) & 0xF) == function;
}

}  // namespace sim
