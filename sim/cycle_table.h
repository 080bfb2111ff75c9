// The core's cycle model: cycles per instruction class, after the Cortex-M4
// processor's published instruction timings. This table is the one place
// the figures live; README.md repeats it.
//
// An instruction's cost is fixed by its class and, for the multiple
// transfers, its register count, so a translated block's cycles are the sum
// of its instructions' costs, computed once. A branch that is taken (the
// next instruction run is not the one after it) adds the pipeline refill.
//
// Approximations, where the published figure is a range or depends on what
// runs around the instruction:
//   - pipeline refill P (1 to 3): taken as 1, zero-wait memory and an
//     aligned target;
//   - divide (2 to 12, early termination on the operands): taken as 7;
//   - neighbouring loads and stores, which can pipeline to one cycle each,
//     are counted at 2 each;
//   - IT (0 or 1, folded into the instruction before it when it can be):
//     counted at 1;
//   - MRS, MSR, CPS (1 or 2) at 2; barriers (1 + B) at 1 + P for ISB, 1 for
//     DSB and DMB, as when nothing is outstanding;
//   - a branch is taken when the next instruction run is not the one after
//     it, so a branch to the very next instruction costs no refill;
//   - flash wait states and bus contention are not modelled.
// An instruction in an IT block whose condition fails still takes 1 cycle.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>

namespace sim {

inline constexpr unsigned kPipelineRefill = 1;  // P
inline constexpr unsigned kDivideCycles = 7;
inline constexpr unsigned kSkippedInItBlock = 1;  // condition failed in an IT block
inline constexpr unsigned kExceptionEntryCycles = 12;  // stacking and vector fetch, zero-wait memory
inline constexpr unsigned kExceptionReturnCycles = 10;  // unstacking, after the instruction that returns
inline constexpr unsigned kTailChainCycles = 6;         // a return that goes straight into a pending exception

enum class InsnClass : std::uint8_t {
  Single,            // data processing, moves, shifts, compares, MUL, long multiplies, DSP, hints: 1
  MultiplyAccumulate,  // MLA, MLS: 2
  Divide,            // SDIV, UDIV: kDivideCycles
  LoadStore,         // single loads and stores, LDREX, STREX: 2
  LoadStoreMultiple,  // LDM, STM, PUSH, POP, LDRD, STRD: 1 + N
  Branch,            // B, BL, BX, BLX, CBZ, CBNZ: 1, plus P when taken
  TableBranch,       // TBB, TBH: 2 + P
  Barrier,           // DSB, DMB: 1
  InstructionBarrier,  // ISB: 1 + P
  SpecialRegister,   // MRS, MSR, CPS: 2
  FpSingle,          // VADD, VSUB, VMUL, VNMUL, VABS, VNEG, VCMP, VCVT, VMOV, VMRS, VMSR: 1
  FpMultiplyAccumulate,  // VMLA, VMLS, VNMLA, VNMLS, VFMA, VFMS, VFNMA, VFNMS: 3
  FpDivide,          // VDIV, VSQRT: 14
  FpLoadStore,       // VLDR, VSTR: 2
  FpLoadStoreMultiple,  // VLDM, VSTM, VPUSH, VPOP: 1 + N (N words)
};

// The cycles of an instruction of class `c` that moves `words` registers
// (multiple transfers only), when it does not branch. The table itself.
constexpr unsigned BaseCycles(InsnClass c, unsigned words = 0) {
  switch (c) {
    case InsnClass::Single: return 1;
    case InsnClass::MultiplyAccumulate: return 2;
    case InsnClass::Divide: return kDivideCycles;
    case InsnClass::LoadStore: return 2;
    case InsnClass::LoadStoreMultiple: return 1 + words;
    case InsnClass::Branch: return 1;
    case InsnClass::TableBranch: return 2;
    case InsnClass::Barrier: return 1;
    case InsnClass::InstructionBarrier: return 1 + kPipelineRefill;
    case InsnClass::SpecialRegister: return 2;
    case InsnClass::FpSingle: return 1;
    case InsnClass::FpMultiplyAccumulate: return 3;
    case InsnClass::FpDivide: return 14;
    case InsnClass::FpLoadStore: return 2;
    case InsnClass::FpLoadStoreMultiple: return 1 + words;
  }
  return 1;
}

// What the board keeps of a decoded instruction.
struct InsnTiming {
  InsnClass cls = InsnClass::Single;
  std::uint8_t size = 2;     // bytes
  std::uint8_t cycles = 1;   // when it does not branch
  bool can_branch = false;   // may write the pc: a taken branch adds kPipelineRefill
  bool is_it = false;        // an IT instruction
  std::uint8_t it_count = 0;  // for IT: the instructions it covers (1 to 4)
};

// The timing of one decoded instruction; `insn` must carry detail
// (CS_OPT_DETAIL on).
InsnTiming TimingOf(const cs_insn& insn);

}  // namespace sim
