// The core probes' table (core_probe_table.cpp): each word of each probe's
// record, with the value ARMv7-M defines, why, and the evidence for it.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "sim/board_records.h"

namespace coreprobe {

enum class Evidence { Qemu, M4, Board, Arch };
enum class End { Done, LockedUp, Asleep };

struct Word {
  std::uint32_t value;
  const char* reason;
  Evidence evidence = Evidence::Qemu;
  const char* symbol = nullptr;  // value is relative to this symbol's address
  std::uint32_t mask = 0xFFFFFFFF;
};

struct Probe {
  const char* name;
  End end;
  std::vector<Word> record;
  const char* qemu_differs = nullptr;  // why QEMU's record is not comparable at all
  std::vector<sim::Injection> inject = {};  // exceptions the board makes pending from outside
};

// Test names and failure messages show the probe's name, not its bytes.
inline void PrintTo(const Probe& p, std::ostream* out) { *out << p.name; }

inline constexpr std::uint32_t kRecord = 0x20001000;  // sim/fixtures/core/probe.inc

const std::vector<Probe>& Probes();

}  // namespace coreprobe
