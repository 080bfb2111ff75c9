// A GPIO port: alternate function select, digital enable and port control
// (the pin functions); other registers of the port are not modelled.
#pragma once

#include <cstdint>

#include "sim/devices/register_block.h"

namespace sim {

class Gpio : public TableDevice<Gpio> {
 public:
  Gpio();

  // The pin is driven by its peripheral function number `function`.
  bool PinRoutedTo(unsigned pin, std::uint32_t function) const;
  std::uint32_t afsel() const;
  std::uint32_t den() const;
  std::uint32_t pctl() const;

 private:
  friend class TableDevice<Gpio>;
  static const Register<Gpio> kRegisters[];
  WriteEffect PinsWritten(std::uint32_t old_value, std::uint32_t written);
};

}  // namespace sim
