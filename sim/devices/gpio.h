// GPIO port A: alternate function select, digital enable and port control
// (the pin functions); other registers of the port are not modelled.
#pragma once

#include <cstdint>
#include <string>

#include "sim/peripheral.h"

namespace sim {

class GpioModel {
 public:
  GpioModel() { Reset(); }
  void Reset() { afsel_ = den_ = pctl_ = 0; }
  std::uint32_t Read(std::uint32_t offset, unsigned size);
  void Write(std::uint32_t offset, unsigned size, std::uint32_t value);
  static std::string RegisterName(std::uint32_t offset);

  // The pin is driven by its peripheral function number `function`.
  bool PinRoutedTo(unsigned pin, std::uint32_t function) const;
  std::uint32_t afsel() const { return afsel_; }
  std::uint32_t den() const { return den_; }
  std::uint32_t pctl() const { return pctl_; }

 private:
  std::uint32_t afsel_ = 0, den_ = 0, pctl_ = 0;
};

}  // namespace sim
