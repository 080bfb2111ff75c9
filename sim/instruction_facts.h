// The classes of a Thumb instruction that the board and the profiler need
// and the emulator does not tell them (an IT block, a sleep hint, a call, an
// FP instruction, an access that must be word-aligned...), as Capstone
// decodes them (sim/decoder.h).
#pragma once

#include <cstddef>
#include <cstdint>

struct cs_insn;

namespace sim {

// The sleep and event hints.
enum class Hint : std::uint8_t { None, Wfi, Wfe, Sev };

struct InstructionFacts {
  std::uint8_t size = 0;  // 2 or 4 bytes; 0 only in a cache slot not filled yet
  bool known = false;     // Capstone decoded it as an instruction of the core
  // IT: the instructions of the block it opens (1 to 4), and its firstcond
  // and mask, the ITSTATE of the block's first instruction.
  std::uint8_t it_length = 0;
  std::uint8_t it_state = 0;
  Hint hint = Hint::None;
  bool call = false;            // bl, blx: a branch that links
  bool branch_to_self = false;  // b . or b.w .: the loop a program parks in
  std::int8_t coprocessor = -1;  // the coprocessor a coprocessor instruction names; -1 none
  bool fp = false;               // a floating-point instruction: coprocessor 10 or 11
  bool writes_special = false;   // cps or msr: PRIMASK, FAULTMASK, BASEPRI, CONTROL, the stack pointers...
  std::int8_t divisor = -1;      // sdiv, udiv: the register that holds the divisor
  // ldrd, strd, ldm, stm, ldrex, strex: the base register, whose alignment
  // is the address's (their offsets are multiples of 4) and must be a word's
  // whatever CCR says. -1 for other instructions and for SP and PC bases,
  // which are always aligned.
  std::int8_t word_aligned_base = -1;
  // ldrexh, strexh: the base register, which must hold a halfword-aligned
  // address whatever CCR says (they take no offset). -1 otherwise.
  std::int8_t halfword_aligned_base = -1;
  // ldrex and strex and their byte and halfword forms. A store's `status`
  // receives 0 when the store is done and 1 when it fails.
  enum class Exclusive : std::uint8_t { None, Load, Store } exclusive = Exclusive::None;
  std::uint8_t exclusive_status = 0;

  bool operator==(const InstructionFacts&) const = default;
};

// The facts of a decoded instruction (`insn` decoded with detail).
void Classify(const cs_insn& insn, InstructionFacts& f);
// False for what Capstone decodes but the core does not have.
bool IsCoreInstruction(const cs_insn& insn);

}  // namespace sim
