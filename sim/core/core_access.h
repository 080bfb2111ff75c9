// What the core model needs from whatever executes instructions: the
// registers exception entry and return read and write, and word access to
// memory through the bus. The board implements it over the emulator; the
// unit tests over plain arrays.
#pragma once

#include <cstdint>

namespace sim::core {

enum class Reg {
  R0, R1, R2, R3, R12, LR, PC,
  XPSR,      // APSR, IPSR and EPSR (Thumb bit, IT state) together
  MSP, PSP,  // the banked stack pointers
  CONTROL, PRIMASK, FAULTMASK, BASEPRI,
  FPSCR,
  S0,        // S0 to S15 follow: S(n)
};
inline constexpr Reg S(unsigned n) { return static_cast<Reg>(static_cast<unsigned>(Reg::S0) + n); }
inline constexpr unsigned kFpFrameRegisters = 16;  // s0-s15 in an extended frame

class CoreAccess {
 public:
  virtual ~CoreAccess() = default;
  virtual std::uint32_t Get(Reg reg) = 0;
  virtual void Set(Reg reg, std::uint32_t value) = 0;
  // False when the bus answers with an error (nothing there, or refused).
  virtual bool ReadWord(std::uint32_t address, std::uint32_t& value) = 0;
  virtual bool WriteWord(std::uint32_t address, std::uint32_t value) = 0;
};

}  // namespace sim::core
