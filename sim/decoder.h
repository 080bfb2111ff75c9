// The one instruction decoder. Each instruction is decoded by Capstone once,
// in one pass, into everything the simulator needs of it: its size and
// classes (sim/instruction_facts.h), its cycle class and cost
// (sim/cycle_table.h) and its data access (how the board finds the
// instruction that made one, and how it moves sp). InstructionCache keeps
// the records: one per halfword of flash, and a small table for code
// elsewhere, checked against the bits it was decoded from.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/cycle_table.h"
#include "sim/instruction_facts.h"
#include "sim/thumb_disassembler.h"

namespace sim {
namespace uc {
class Engine;
}

// An instruction's data access, as the board needs it to find the
// instruction of a block that made one from the registers afterwards.
struct DataAccess {
  enum class Access : std::uint8_t { None, Load, Store } access = Access::None;
  std::int8_t base = -1, index = -1;  // core register numbers; -1 none
  std::uint8_t shift = 0;             // index shifted left by this
  bool subtract = false;              // the index is subtracted
  bool post_indexed = false;          // the access is at the base; the offset comes after
  bool multiple = false;              // a register list
  bool descending = false;            // a list below the base (push, stmdb, vpush)
  std::int32_t offset = 0;
  std::uint16_t bytes = 0;            // the span it transfers
  std::uint16_t writes = 0;           // core registers it writes, bit n for rn
};

// What block planning needs of an instruction's effects.
struct AccessFacts {
  bool known = false;         // Capstone decoded it
  bool exception = false;     // svc, bkpt, udf: the core raises an exception
  bool sp_dynamic = false;    // writes sp in a way its encoding does not fix
  bool writes_flags = false;  // cmp, cmn, tst, teq, or a 32-bit instruction that sets flags
  // Outside an IT block: writes_flags, or a 16-bit instruction that sets
  // them (inside one the same encoding does not).
  bool may_write_flags = false;
  std::int32_t sp_delta = 0;
  DataAccess access;
};

struct DecodedInstruction {
  InstructionFacts facts;  // facts.size 0: a cache slot not filled yet
  InsnTiming timing;
  AccessFacts effects;
};

class Decoder {
 public:
  // The instruction at the start of `code` (2 or 4 bytes of it, more are
  // ignored), at address `pc`, decoded on its own: no IT block carries
  // over from the instruction decoded before. Bytes that are no
  // instruction give facts.known = false, one cycle, and the size their
  // first halfword gives them.
  DecodedInstruction Decode(std::uint32_t pc, const std::uint8_t* code, std::size_t size) const;

 private:
  ThumbDisassembler disassembler_;
};

// The decoded instructions of the image's code, decoded once per address.
class InstructionCache {
 public:
  // `flash` is the host copy of flash (kept up to date by its owner);
  // code elsewhere is read through the engine.
  InstructionCache(const std::vector<std::uint8_t>& flash, const uc::Engine& engine) : flash_(flash), engine_(engine) {}

  // The instruction at `address` (even); valid until the next call.
  const DecodedInstruction& At(std::uint32_t address) {
    const std::uint32_t i = address / 2;  // flash starts at 0
    if (i < flash_slots_.size() && flash_slots_[i].facts.size != 0) return flash_slots_[i];
    return Decode(address);
  }
  // After flash was written in [begin, end): decoded again when next asked.
  void ForgetFlash(std::uint32_t begin, std::uint32_t end);
  // The halfword of code at `address`: from the flash copy, else the engine; 0 where unreadable.
  std::uint16_t FetchHalf(std::uint32_t address) const;

 private:
  const DecodedInstruction& Decode(std::uint32_t address);

  const std::vector<std::uint8_t>& flash_;
  const uc::Engine& engine_;
  Decoder decoder_;
  std::vector<DecodedInstruction> flash_slots_;  // by halfword of flash, filled on first use
  // Code outside flash, which can change: an entry holds for the bits
  // (both halfwords at its address) it was decoded from.
  struct Other {
    std::uint32_t address = 1;  // odd: empty
    std::uint32_t bits = 0;
    DecodedInstruction decoded;
  };
  std::array<Other, 256> other_{};
};

}  // namespace sim
