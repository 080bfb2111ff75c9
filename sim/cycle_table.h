// The core's cycle model: cycles per instruction class, after the Cortex-M4
// processor's published instruction timings. This table is the one place
// the figures live; README.md repeats it.
//
// An instruction's cost is fixed by its class and, for the multiple
// transfers, its register count; a translated block's cycles are the sum
// of its instructions' costs, computed once, with two rules that look at
// the instruction before (BlockCounter applies them the same way within a
// block, across blocks and instruction by instruction):
//   - pipelined loads: a single load or store (LDR, STR and their byte,
//     halfword, unprivileged and exclusive forms) right after a single load
//     whose loaded register its address does not use costs 1 instead of 2,
//     so neighbouring loads take 2, then 1 each. Nothing pipelines after a
//     store, an LDRD, STRD, LDM, STM, PUSH, POP or a load into the pc; a
//     base the load writes back does not count as its result.
//   - taken branches: a taken branch adds the refill P whatever its
//     target, the next instruction included. A branch that runs is taken
//     unless it is a B<cond>, CBZ or CBNZ whose condition fails: the next
//     instruction run tells, or, for a B<cond> to the next instruction, the
//     flags at the branch, which has a hook of its own for that (CBZ and
//     CBNZ cannot target the next instruction).
// The core probe cycle_timing (tests/sim/core_probe_test.cpp) times both
// rules and the divide with DWT's cycle counter: the Cortex-M4's timing and
// the board's approximations, not QEMU's, which models no cycles.
//
// Approximations, where the published figure is a range or depends on what
// runs around the instruction:
//   - pipeline refill P (1 to 3): taken as 1, zero-wait memory and an
//     aligned target;
//   - divide (2 to 12, early termination on the operands): taken as 7
//     whatever the operands. The published timing gives the range and that
//     it depends on the leading zeros of the operands, but no function of
//     them, and a board to measure one is not at hand: a figure by operand
//     would look exact without being so;
//   - loads and stores: a store with an immediate offset (which can take 1),
//     a load from a literal pool (which can take a cycle more, contending
//     with the fetch) and an address that waits for the result of the
//     instruction before are counted as above; FP loads and stores do not
//     pipeline;
//   - IT (0 or 1, folded into the instruction before it when it can be):
//     counted at 1;
//   - MRS, MSR, CPS (1 or 2) at 2; barriers (1 + B) at 1 + P for ISB, 1 for
//     DSB and DMB, as when nothing is outstanding;
//   - flash wait states and bus contention are not modelled.
// An instruction in an IT block whose condition fails still takes 1 cycle.
#pragma once

#include <capstone/capstone.h>

#include <cstdint>

namespace sim {

inline constexpr unsigned kPipelineRefill = 1;  // P
inline constexpr unsigned kPipelinedLoadStore = 1;  // a single load or store pipelined after a load
inline constexpr unsigned kDivideCycles = 7;
inline constexpr unsigned kSkippedInItBlock = 1;  // condition failed in an IT block
inline constexpr unsigned kExceptionEntryCycles = 12;  // stacking and vector fetch, zero-wait memory
inline constexpr unsigned kExceptionReturnCycles = 10;  // unstacking, after the instruction that returns
inline constexpr unsigned kTailChainCycles = 6;         // a return that goes straight into a pending exception

enum class InsnClass : std::uint8_t {
  Single,            // data processing, moves, shifts, compares, MUL, long multiplies, DSP, hints: 1
  MultiplyAccumulate,  // MLA, MLS: 2
  Divide,            // SDIV, UDIV: kDivideCycles
  LoadStore,         // single loads and stores, LDREX, STREX: 2, or 1 pipelined (Pipelines)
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

inline constexpr std::uint16_t kNoPipelining = 0xFFFF;  // InsnTiming::address of one that does not pipeline

// What the board keeps of a decoded instruction.
struct InsnTiming {
  InsnClass cls = InsnClass::Single;
  std::uint8_t size = 2;     // bytes
  std::uint8_t cycles = 1;   // when it does not branch and is not pipelined
  bool can_branch = false;   // may write the pc: a taken branch adds kPipelineRefill
  bool taken = false;        // a branch that is taken whenever it runs, whatever its target
  bool is_it = false;        // an IT instruction
  std::uint8_t it_count = 0;  // for IT: the instructions it covers (1 to 4)
  // A B<cond> to the next instruction: its condition (0 to 13), which
  // decides whether it is taken; -1 for any other instruction.
  std::int8_t condition_to_next = -1;
  // A single load: the registers it loads (bit n for rn), which a single
  // load or store right after must not use for its address to pipeline; 0
  // for any other instruction.
  std::uint16_t result = 0;
  // A single load or store: the registers its address uses (bit 15 the pc);
  // kNoPipelining for any other instruction.
  std::uint16_t address = kNoPipelining;
};

// The rule of pipelined loads: an instruction whose address uses the
// registers `address` (InsnTiming::address), run right after `before`,
// costs kPipelinedLoadStore less.
constexpr bool Pipelines(std::uint16_t before_result, std::uint16_t address) {
  return before_result != 0 && (before_result & address) == 0;
}
constexpr bool Pipelines(const InsnTiming& before, std::uint16_t address) { return Pipelines(before.result, address); }

// The timing of one decoded instruction; `insn` must carry detail
// (CS_OPT_DETAIL on).
InsnTiming TimingOf(const cs_insn& insn);

}  // namespace sim
