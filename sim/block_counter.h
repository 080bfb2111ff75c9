// The block counter: instructions, cycles and the stack's low-water mark,
// counted per translated block (sim/block_cache.h) and exact at every stop.
//
// The engine reports each block it enters; the counter adds up the block
// before it from the cached sums (the lean path, for blocks that run whole
// with nothing to watch) or instruction by instruction up to where the
// block stopped (SettleTo). Instructions with a hook of their own are
// counted by the board's per-instruction path through Count(). The counter
// keeps the IT block under way (the engine reports neither its skipped
// instructions nor its state at a fault), the instruction before (for the
// pipeline refill after a taken branch and for pipelined loads, the cycle
// table's two rules that look back) and the limits a block run without
// hooks must not reach. It charges the cycles to the core clock and to the
// core model (SysTick, DWT).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/block_cache.h"
#include "sim/core/core.h"
#include "sim/cycle_table.h"
#include "sim/decoder.h"
#include "sim/time.h"
#include "sim/unicorn_engine.h"

namespace sim {

class BlockCounter {
 public:
  BlockCounter(uc::Engine& engine, core::Core& core, CoreClock& clock, BlockCache& blocks, InstructionCache& insns)
      : engine_(engine), core_(core), clock_(clock), blocks_(blocks), insns_(insns) {}

  std::uint64_t count() const { return count_; }
  std::uint32_t lowest_sp() const { return lowest_sp_; }
  // How far below `top` the stack pointer reached.
  std::uint32_t StackHighWater(std::uint32_t top) const { return lowest_sp_ < top ? top - lowest_sp_ : 0; }
  void SeeSp(std::uint32_t sp) { lowest_sp_ = std::min(lowest_sp_, sp); }
  // The instruction counted last (or the one whose access or fault the counter located).
  std::uint32_t last_pc() const { return last_pc_; }
  void set_last_pc(std::uint32_t pc) { last_pc_ = pc; }
  // Inside a code hook of another tool at pc: the instructions executed before the one at pc.
  std::uint64_t InstructionsBefore(std::uint32_t pc) const;

  // ---- Blocks
  // The engine enters a block: the lean path, while the block before was
  // a fast one. False when the board must take the block (BlockStart).
  bool fast() const { return fast_; }
  [[gnu::always_inline]] bool FastBlockStart(std::uint32_t begin, std::uint32_t size);
  // Something the lean path must not pass over happened (a device access,
  // an exception, a stop): the next block goes through the board.
  void LeaveFastPath() { fast_ = false; }
  const BlockInfo* block() const { return block_; }
  // The block before has ended: counted whole.
  void SettleBlock();
  // The engine runs block `b`; it may take the lean path from the next
  // block on when `may_go_fast` and nothing of an IT block is under way.
  void EnterBlock(const BlockInfo& b, bool may_go_fast);
  // The engine stopped at pc (or a fault left it at its block's start):
  // the block's instructions before pc are counted.
  void SettleAt(std::uint32_t pc);
  // A data access of the current block at `address` (that faulted, or
  // reached a device): its instructions up to the one that made it are
  // counted; that instruction's pc, or nullopt outside a block.
  std::optional<std::uint32_t> SettleAtAccess(std::uint32_t address, bool write, bool faulted);
  // Counts the plain instructions of the current block before index `end`
  // as run; the registers are those before instruction `registers_at`.
  void SettleTo(std::uint32_t end, std::uint32_t registers_at);
  void SettleTo(std::uint32_t end) { SettleTo(end, end); }
  // A hooked instruction of the current block at index i: a probe of the
  // IT flags (true: nothing else to do), or one the board runs.
  bool Probe(std::uint32_t i);
  // The board counted the hooked instruction at index i of the block.
  void HookedRan(std::uint32_t i);
  // A hooked instruction ran: sp is the engine's again.
  void ForgetSp() { sp_known_ = false; }
  // A run of the engine starts at pc; inside an IT block only after an
  // exception return into one. `resume`: a run that only hooks or
  // unhooks a block goes on with the state as it was.
  void BeginRun(std::uint32_t pc, bool resume);
  // The cycle table's figures for a block after its first run.
  void TimeBlock(std::uint32_t begin, std::uint32_t size);
  // The bases that the block's accesses need word-aligned hold such addresses now.
  bool AlignedAtStart(const BlockInfo& b) const;

  // ---- Limits: where the next stop, injection, reset, event or SysTick falls.
  void SetLimits(std::uint64_t count, std::uint64_t cycles, bool needs_cycles) {
    count_limit_ = count;
    cycle_limit_ = cycles;
    needs_cycles_ = needs_cycles;
    limits_dirty_ = false;
    RefreshBudget();
  }
  void DirtyLimits() { limits_dirty_ = true; }
  bool limits_dirty() const { return limits_dirty_; }
  // The block would pass a limit if it ran without hooks.
  bool PassesLimit(const BlockInfo& b) const {
    return count_ + b.count() > count_limit_ || clock_.total_cycles() + b.max_cycles >= cycle_limit_;
  }
  // A block that starts at `begin` leaves the lean path (main's return address while main runs).
  void WatchBlock(std::uint32_t begin) { blocks_.Watch(begin); }
  void UnwatchBlock() { blocks_.Unwatch(); }

  // ---- Per instruction
  // The board's per-instruction path counts the instruction at pc.
  void Count(std::uint32_t pc);
  // ... and after it ran: its IT block and sp.
  void AfterInstruction(std::uint32_t pc, const InstructionFacts& facts);
  bool in_it_block() const { return it_remaining_ > 0; }
  bool it_tracked() const { return it_count_ != 0; }
  // The IT state the instruction at pc runs under.
  std::uint8_t ItStateAt(std::uint32_t pc) const;
  // The branch to itself at pc ran `n` more times, back to back.
  void Repeat(std::uint32_t pc, std::uint64_t n);
  // The cycles of one more round of that loop.
  std::uint64_t LoopCycles(std::uint32_t pc) { return insns_.At(pc).timing.cycles + kPipelineRefill; }
  // Cycles the core spends beside instructions (exception entry, sleep).
  void AddCycles(std::uint64_t n);
  // An exception entry or return, a reset: no instruction before to branch from.
  void Interrupted() { NoPrevious(); }
  void Reset() {
    NoPrevious();
    it_count_ = 0;
  }

 private:
  bool FastBlockEnter(std::uint32_t begin, std::uint32_t size);
  bool MaskedBlockStart(std::uint32_t begin, std::uint32_t size);
  bool EnterOther(std::uint32_t begin, std::uint32_t size);
  bool AdvanceThenEnter(std::uint64_t cycles, std::uint32_t begin, std::uint32_t size);
  // The block counted whole: the board takes the next.
  bool Leave() {
    cursor_ = hot_->n;
    return fast_ = false;
  }
  void ClearSkipped() {
    skipped_ = 0;
    end_probe_read_ = false;
  }
  bool Skipped(std::uint32_t i) const { return ((skipped_ >> i) & 1u) != 0; }
  std::uint32_t Flags() const { return engine_.Reg(UC_ARM_REG_XPSR) >> 28; }  // N Z C V
  // The skipped instructions, once the instructions before index `end` have
  // run: the block's end probe is read when its IT has.
  std::uint64_t SkippedBefore(std::uint32_t end) const;
  void ReadEndProbe(std::uint32_t end) {
    if (block_->end_probe && !end_probe_read_ && end > block_->probes[*block_->end_probe].at) {
      skipped_ |= block_->probes[*block_->end_probe].skip[Flags()];
      end_probe_read_ = true;
    }
  }
  void CountMaskedRun(const BlockInfo& b) const;
  std::uint64_t Budget() const;
  void RefreshBudget() { budget_end_ = clock_.total_cycles() + Budget(); }
  // No instruction before: previous_ then names one that neither branched
  // nor loads and that no pc follows, so the lean path need not ask.
  static constexpr InstructionBefore kNoPrevious{1, 0, false, false};
  void NoPrevious() { previous_ = kNoPrevious; }
  bool has_previous() const { return previous_.next != kNoPrevious.next; }
  bool AlignedNow(std::uint16_t registers) const;
  void SetPrevious(std::uint32_t pc, const InsnTiming& t) {
    previous_ = InstructionBefore::Of(pc, t);
  }
  void ProbeItFlags(std::uint32_t slot) { skipped_ |= block_->probes[slot].skip[Flags()]; }
  void EnterItBlock(std::uint32_t index);
  void ChargeCycles(std::uint32_t pc);
  std::int64_t CyclesBefore(std::uint32_t pc, std::uint16_t address);
  void ChargeRun(std::uint32_t first_pc, std::uint16_t first_address, std::uint32_t last_pc,
                 const InsnTiming& last_timing, std::uint32_t n, std::uint64_t table_cycles);
  std::uint32_t LocateAccess(std::uint32_t address, bool write, std::uint64_t skipped) const;
  std::uint32_t CoreRegister(int n) const;

  uc::Engine& engine_;
  core::Core& core_;
  CoreClock& clock_;
  BlockCache& blocks_;
  InstructionCache& insns_;

  // What the lean path touches on every block, together at the front.
  InstructionBefore previous_ = kNoPrevious;  // the instruction before, for its branch and IT block
  bool sp_known_ = false;       // sp_ holds sp before the instruction at cursor_
  std::uint32_t sp_ = 0;
  std::uint64_t count_ = 0;
  // The total of cycles a block run on the lean path must not pass: below
  // both limits (each instruction takes a cycle at least, so the count's
  // limit bounds cycles too); the slow path works it out again.
  std::uint64_t budget_end_ = 0;
  const BlockInfo* block_ = nullptr;  // the block the engine runs, counted up to cursor_
  // block_ is a fast one (BlockInfo::fast) that its start found free of
  // anything to watch, with sp_ known; only a device access, an exception
  // or the end of the run can change that before the next block starts.
  bool fast_ = false;
  const HotBlock* hot_ = nullptr;  // block_'s figures, while fast_
  std::uint32_t cursor_ = 0;
  std::uint64_t count_limit_ = 0;    // a block must not run past this count in one go
  std::uint64_t cycle_limit_ = 0;    // ... nor reach this total of cycles
  bool limits_dirty_ = true;
  bool needs_cycles_ = false;        // SysTick or the cycle counter counts, as of the limits
  std::uint32_t lowest_sp_ = 0xFFFFFFFF;
  std::uint32_t last_pc_ = 0;

  std::uint32_t last_counted_pc_ = 0;  // the instruction counted last, and the count after it
  std::uint64_t last_counted_at_ = 0;
  std::optional<std::uint32_t> last_hooked_;  // the index in block_ of the hooked instruction that ran last
  // Instructions of block_ whose IT condition failed (bit i for instruction
  // i: a masked block has at most 64), and whether its end probe is in.
  std::uint64_t skipped_ = 0;
  bool end_probe_read_ = false;

  // The IT block under way.
  std::array<std::uint32_t, 4> it_addresses_{};
  unsigned it_count_ = 0;      // addresses of its instructions, in it_addresses_
  unsigned it_remaining_ = 0;  // instructions left in it
  struct ItOrigin {
    std::uint32_t pc = 0;  // the first instruction governed by state
    std::uint8_t state = 0;
  } it_origin_;
};

// The lean path of the common case: the block before was a fast one and
// ran whole, so its sums are counted as SettleTo would; the next is taken
// the same way when it is fast too and no limit falls in it. False hands
// the block to the board, with the one before counted.
[[gnu::always_inline]] inline bool BlockCounter::FastBlockStart(std::uint32_t begin, std::uint32_t size) {
  const HotBlock& a = *hot_;
  if (a.masked_it) return MaskedBlockStart(begin, size);
  count_ += a.n;
  std::uint64_t cycles = a.plain_cycles;
  // CyclesBefore, without the IT blocks that a fast block never follows.
  if (a.first_pc != previous_.next ? previous_.can_branch : previous_.taken) cycles += kPipelineRefill;
  else if (Pipelines(previous_.result, a.first_address)) cycles -= kPipelinedLoadStore;
  previous_ = a.last;
  clock_.AddCycles(cycles);
  // The stack pointer before the block is in lowest_sp_ already (EnterBlock,
  // and each block's figures take in where it leaves sp).
  if ((a.sp_total | a.sp_lowest) != 0) {
    lowest_sp_ = std::min(lowest_sp_, sp_ + static_cast<std::uint32_t>(a.sp_lowest));
    sp_ += static_cast<std::uint32_t>(a.sp_total);
  }
  last_pc_ = a.last_pc;
  if (needs_cycles_) return AdvanceThenEnter(cycles, begin, size);
  return FastBlockEnter(begin, size);
}

// The next block, with cursor_ 0 (the lean path leaves it so).
[[gnu::always_inline]] inline bool BlockCounter::FastBlockEnter(std::uint32_t begin, std::uint32_t size) {
  const HotBlock* b = blocks_.FindHot(begin, size);
  if (b == nullptr || clock_.total_cycles() + b->lean_max > budget_end_) return EnterOther(begin, size);
  hot_ = b;
  block_ = b->info;
  return true;
}

}  // namespace sim
