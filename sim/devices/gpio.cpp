#include "sim/gpio_model.h"

#include <cstdio>

#include "platform/device/registers.h"

namespace sim {

using namespace dev::gpio;

std::uint32_t GpioModel::Read(std::uint32_t offset, unsigned size) {
  const std::uint32_t word = offset & ~3u;
  std::uint32_t value = 0;
  if (word == AFSEL) value = afsel_;
  else if (word == DEN) value = den_;
  else if (word == PCTL) value = pctl_;
  else throw ModelStop("read of GPIO port A register " + RegisterName(offset) + ", which the board does not model");
  return NarrowRead(value, offset, size);
}

void GpioModel::Write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  const std::uint32_t word = offset & ~3u;
  if (word == AFSEL) afsel_ = MergeWrite(afsel_, offset, size, value) & 0xFF;
  else if (word == DEN) den_ = MergeWrite(den_, offset, size, value) & 0xFF;
  else if (word == PCTL) pctl_ = MergeWrite(pctl_, offset, size, value);
  else throw ModelStop("write of GPIO port A register " + RegisterName(offset) + ", which the board does not model");
}

std::string GpioModel::RegisterName(std::uint32_t offset) {
  const std::uint32_t word = offset & ~3u;
  if (word == AFSEL) return "AFSEL";
  if (word == DEN) return "DEN";
  if (word == PCTL) return "PCTL";
  char text[16];
  std::snprintf(text, sizeof text, "+0x%03x", offset);
  return text;
}

bool GpioModel::PinRoutedTo(unsigned pin, std::uint32_t function) const {
  const bool alternate = (afsel_ >> pin) & 1u;
  const bool digital = (den_ >> pin) & 1u;
  return alternate && digital && ((pctl_ >> (4 * pin)) & 0xF) == function;
}

}  // namespace sim
