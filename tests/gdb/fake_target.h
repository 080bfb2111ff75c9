// A target for the GDB server's tests and fuzzer: a core whose instructions
// are two bytes long from kStartPc, some of which access memory, that ends
// its run at kExitPc (unless it spins), outside its code or at a limit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/gdb/target.h"
#include "sim/gdb/target_description.h"

namespace gdbtest {

class FakeTarget : public sim::gdb::Target {
 public:
  static constexpr std::uint32_t kFlashBase = 0x0, kFlashSize = 0x1000, kEraseBlock = 0x400;
  static constexpr std::uint32_t kRomBase = 0x01000000, kRomSize = 0x100;
  static constexpr std::uint32_t kRamBase = 0x20000000, kRamSize = 0x8000;
  static constexpr std::uint32_t kStartPc = 0x100, kExitPc = 0x200;
  static constexpr int kExitCode = 0, kFaultExitCode = 2, kLimitExitCode = 3;

  struct Access {
    std::uint32_t address;
    unsigned size;
    bool write;  // writes store the low byte of the pc
  };

  std::map<std::uint32_t, Access> accesses;  // by the pc of the instruction that makes them
  bool spin = false;                          // loop in [kStartPc, kExitPc) instead of ending
  std::uint64_t limit = 100'000;              // instructions of the whole run

  // What the server did to it.
  std::uint64_t instructions = 0;
  unsigned resets = 0;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> programmed;

  FakeTarget();

  std::uint32_t pc() const;
  std::vector<std::uint8_t>& flash() { return flash_; }
  std::vector<std::uint8_t>& ram() { return ram_; }

  std::optional<std::vector<std::uint8_t>> ReadRegister(unsigned number) override;
  bool WriteRegister(unsigned number, const std::vector<std::uint8_t>& value) override;
  std::vector<std::uint8_t> ReadMemory(std::uint32_t address, std::uint32_t size) override;
  bool WriteMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) override;
  bool ProgramFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) override;
  std::vector<sim::gdb::MemoryRegion> MemoryMap() const override;
  sim::gdb::StopReason Resume(sim::gdb::ResumeMode mode, const sim::gdb::DebugPoints& points,
                              const std::function<bool()>& interrupted) override;
  void Reset() override;
  std::string Report() override { return "fake report\n"; }

 private:
  void SetPc(std::uint32_t pc);
  // The byte at address, or nullptr when unmapped.
  std::uint8_t* At(std::uint32_t address);

  std::vector<std::vector<std::uint8_t>> registers_;
  std::vector<std::uint8_t> flash_, rom_, ram_;
};

}  // namespace gdbtest
