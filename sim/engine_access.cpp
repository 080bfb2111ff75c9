#include "sim/engine_access.h"

#include "sim/core/system_map.h"
#include "sim/memory_map.h"

namespace sim {
namespace {

int EngineRegister(core::Reg reg) {
  using core::Reg;
  switch (reg) {
    case Reg::R0: return UC_ARM_REG_R0;
    case Reg::R1: return UC_ARM_REG_R1;
    case Reg::R2: return UC_ARM_REG_R2;
    case Reg::R3: return UC_ARM_REG_R3;
    case Reg::R12: return UC_ARM_REG_R12;
    case Reg::LR: return UC_ARM_REG_LR;
    case Reg::PC: return UC_ARM_REG_PC;
    case Reg::XPSR: return UC_ARM_REG_XPSR;
    case Reg::MSP: return UC_ARM_REG_MSP;
    case Reg::PSP: return UC_ARM_REG_PSP;
    case Reg::CONTROL: return UC_ARM_REG_CONTROL;
    case Reg::PRIMASK: return UC_ARM_REG_PRIMASK;
    case Reg::FAULTMASK: return UC_ARM_REG_FAULTMASK;
    case Reg::BASEPRI: return UC_ARM_REG_BASEPRI;
    case Reg::FPSCR: return UC_ARM_REG_FPSCR;
    default: break;
  }
  return UC_ARM_REG_S0 + static_cast<int>(static_cast<unsigned>(reg) - static_cast<unsigned>(Reg::S0));
}

constexpr std::uint32_t kBorrowedException = 1;  // any number but 0: handler mode

bool NeedsPrivilege(core::Reg reg) {
  using core::Reg;
  return reg == Reg::MSP || reg == Reg::PSP || reg == Reg::PRIMASK || reg == Reg::FAULTMASK || reg == Reg::BASEPRI;
}

bool Readable(std::uint32_t address) {
  return kFlash.Holds(address, 4) || kSram.Holds(address, 4) || kRom.Holds(address, 4);
}

}  // namespace

// The emulator reads the banked stack pointers and the masks as 0 to
// unprivileged thread code, and ignores its writes to them and to CONTROL,
// as MRS and MSR would. The core model needs them whatever the mode: the
// access borrows handler mode for a moment (the emulator switches the
// stack pointers with the mode, so nothing else changes).
bool EngineAccess::UnprivilegedThread() const {
  return (engine_.Reg(UC_ARM_REG_IPSR) & 0x1FFu) == 0 && (engine_.Reg(UC_ARM_REG_CONTROL) & core::control::kNPriv) != 0;
}

std::uint32_t EngineAccess::Get(core::Reg reg) {
  if (!NeedsPrivilege(reg) || !UnprivilegedThread()) return engine_.Reg(EngineRegister(reg));
  engine_.SetReg(UC_ARM_REG_IPSR, kBorrowedException);
  const std::uint32_t value = engine_.Reg(EngineRegister(reg));
  engine_.SetReg(UC_ARM_REG_IPSR, 0);
  return value;
}

void EngineAccess::Set(core::Reg reg, std::uint32_t value) {
  if (reg == core::Reg::CONTROL && UnprivilegedThread()) {
    // Privileged first (in handler mode, where only SPSEL is out of
    // reach), then the whole value from privileged thread mode.
    engine_.SetReg(UC_ARM_REG_IPSR, kBorrowedException);
    engine_.SetReg(UC_ARM_REG_CONTROL, engine_.Reg(UC_ARM_REG_CONTROL) & ~core::control::kNPriv);
    engine_.SetReg(UC_ARM_REG_IPSR, 0);
  } else if (NeedsPrivilege(reg) && UnprivilegedThread()) {
    engine_.SetReg(UC_ARM_REG_IPSR, kBorrowedException);
    engine_.SetReg(EngineRegister(reg), value);
    engine_.SetReg(UC_ARM_REG_IPSR, 0);
    return;
  }
  engine_.SetReg(EngineRegister(reg), value);
}

bool EngineAccess::ReadWord(std::uint32_t address, std::uint32_t& value) {
  return (address & 3u) == 0 && Readable(address) && engine_.TryRead(address, &value, 4);
}

// Flash is read-only to the core; a frame can only go to SRAM.
bool EngineAccess::WriteWord(std::uint32_t address, std::uint32_t value) {
  if ((address & 3u) != 0 || !kSram.Holds(address, 4)) return false;
  engine_.Write(address, &value, 4);
  if (on_write_) on_write_(address);
  return true;
}

}  // namespace sim
