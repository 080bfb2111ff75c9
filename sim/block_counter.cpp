#include "sim/block_counter.h"

#include <algorithm>

#include "sim/it_state.h"

namespace sim {

// The IT state the instruction at pc runs under: counted in instructions
// from the IT instruction (or the point a run resumed inside a block), since
// the emulator does not keep it when an access faults.
std::uint8_t BlockCounter::ItStateAt(std::uint32_t pc) const {
  // Below the block's first instruction: the block has ended and a branch came back.
  if (pc < it_origin_.pc) return 0;
  std::uint8_t state = it_origin_.state;
  for (std::uint32_t at = it_origin_.pc; state != 0 && at < pc; state = ItAdvance(state)) at += insns_.At(at).facts.size;
  return state;
}

// The bases that the block's accesses need word-aligned and that it does not set itself.
bool BlockCounter::AlignedAtStart(const BlockInfo& b) const {
  for (const std::int8_t r : b.aligned_at_start)
    if ((CoreRegister(r) & 3u) != 0) return false;
  return true;
}

// AlignedAtStart on the lean path, where sp is known.
bool BlockCounter::AlignedNow(std::uint16_t registers) const {
  for (unsigned r = 0; r < 16; ++r)
    if (((static_cast<unsigned>(registers) >> r) & 1u) != 0 && ((r == 13 ? sp_ : CoreRegister(static_cast<int>(r))) & 3u) != 0) return false;
  return true;
}

std::uint64_t BlockCounter::SkippedBefore(std::uint32_t end) const {
  const BlockInfo& b = *block_;
  if (!b.end_probe || end_probe_read_ || end <= b.probes[*b.end_probe].at) return skipped_;
  return skipped_ | b.probes[*b.end_probe].skip[Flags()];
}

// A plain IT instruction has run: what Instruction and ChargeCycles keep of it.
void BlockCounter::EnterItBlock(std::uint32_t index) {
  const BlockInstruction& it = block_->insns[index];
  it_count_ = it.it_body;
  for (unsigned j = 0; j < it_count_; ++j) it_addresses_[j] = block_->insns[index + 1 + j].pc;
  it_remaining_ = it.it_body;
  it_origin_ = {it.pc + 2, it.it_state};
}

// The cycle table's figures for a block, once its first run (exact, by
// instruction) has decoded what it ran in the order it ran, as the cycle
// table's decoder has always seen them.
void BlockCounter::TimeBlock(std::uint32_t begin, std::uint32_t size) {
  BlockInfo* b = blocks_.FindMutable(begin, size);
  if (b == nullptr || b->timed) return;
  b->max_cycles = kPipelineRefill;
  b->plain_cycles = 0;
  const BlockInstruction* before = nullptr;
  for (BlockInstruction& insn : b->insns) {
    insn.timing = insns_.At(insn.pc).timing;
    insn.pipelined = before != nullptr && Pipelines(before->timing, insn.timing.address);
    b->max_cycles += insn.timing.cycles + kPipelineRefill;
    // The first of the block, and the first after a hooked one, as CyclesBefore finds.
    if (!insn.hooked)
      b->plain_cycles += insn.timing.cycles - (insn.pipelined && !before->hooked ? kPipelinedLoadStore : 0);
    before = &insn;
  }
  b->last_timing = b->insns.back().timing;
  b->last_masked = {};
  b->timed = true;
  b->fast = b->all_plain;
  blocks_.Refresh(*b);
}

void BlockCounter::SettleTo(std::uint32_t end, std::uint32_t registers_at) {
  const BlockInfo& b = *block_;
  if (end <= cursor_) return;
  if (b.masked_it) ReadEndProbe(end);
  if (b.all_plain && !b.masked_it && cursor_ == 0 && end == b.count()) {
    count_ += b.plain;
    ChargeRun(b.first_pc, b.insns[0].timing.address, b.last_pc, b.last_timing, b.plain, b.plain_cycles);
    if (!sp_known_) sp_ = engine_.Reg(UC_ARM_REG_SP) - static_cast<std::uint32_t>(b.sp_total);
    sp_known_ = true;
    lowest_sp_ = std::min(lowest_sp_, sp_ + static_cast<std::uint32_t>(b.sp_lowest));
    sp_ += static_cast<std::uint32_t>(b.sp_total);
    last_pc_ = b.last_pc;
    cursor_ = end;
    return;
  }
  // sp before cursor_: known, or back from the registers.
  std::uint32_t sp = 0;
  if (sp_known_) {
    sp = sp_;
  } else {
    std::int32_t moved = 0;
    for (std::uint32_t i = cursor_; i < registers_at && i < b.count(); ++i)
      if (!(b.masked_it && Skipped(i))) moved += b.insns[i].sp_delta;
    sp = engine_.Reg(UC_ARM_REG_SP) - static_cast<std::uint32_t>(moved);
  }
  for (std::uint32_t i = cursor_; i < end;) {
    // A hooked instruction here did not run: its condition failed in an IT block.
    if (b.insns[i].hooked || (b.masked_it && Skipped(i))) {
      ++i;
      continue;
    }
    const std::uint32_t first = i;
    std::uint64_t cycles = 0;
    bool it = false;  // a plain IT instruction ends its run
    for (; i < end && !it && !b.insns[i].hooked && !(b.masked_it && Skipped(i)); ++i) {
      lowest_sp_ = std::min(lowest_sp_, sp);
      sp += static_cast<std::uint32_t>(b.insns[i].sp_delta);
      // Inside the run the instruction before ran right before; the first's is CyclesBefore's.
      cycles += b.insns[i].timing.cycles - (i > first && b.insns[i].pipelined ? kPipelinedLoadStore : 0);
      ++count_;
      it = b.insns[i].it_body > 0;
    }
    ChargeRun(b.insns[first].pc, b.insns[first].timing.address, b.insns[i - 1].pc, b.insns[i - 1].timing, i - first,
              cycles);
    last_pc_ = b.insns[i - 1].pc;
    if (it) EnterItBlock(i - 1);
  }
  cursor_ = end;
  sp_ = sp;
  sp_known_ = registers_at == end;
}

// What the instruction before the one at `pc` (whose address uses the
// registers `address`) changes of its table cycles: the pipeline refill
// after a taken branch, a cycle for each instruction of an IT block that
// did not run (the engine does not report those), or a cycle less when it
// is a load that the one at pc pipelines with.
std::int64_t BlockCounter::CyclesBefore(std::uint32_t pc, std::uint16_t address) {
  if (!has_previous()) return 0;
  const InstructionBefore& before = previous_;
  const std::uint32_t next = before.next;
  if (pc == next) {
    if (before.taken) return kPipelineRefill;
    return Pipelines(before.result, address) ? -std::int64_t{kPipelinedLoadStore} : 0;
  }
  unsigned skipped = 0;
  for (unsigned i = 0; i < it_count_; ++i)
    if (it_addresses_[i] >= next && it_addresses_[i] < pc) ++skipped;
  if (skipped > 0) {
    it_remaining_ -= std::min(it_remaining_, skipped);
    return std::int64_t{skipped} * kSkippedInItBlock;
  }
  return before.can_branch ? kPipelineRefill : 0;
}

// Cycles of a run of plain instructions, in order and with no branch before
// its last: the table's, pipelined within the run, plus what the
// instruction before the run changes of its first (CyclesBefore), as
// ChargeCycles gives each.
void BlockCounter::ChargeRun(std::uint32_t first_pc, std::uint16_t first_address, std::uint32_t last_pc,
                             const InsnTiming& last_timing, std::uint32_t n, std::uint64_t table_cycles) {
  const std::uint64_t cycles = table_cycles + static_cast<std::uint64_t>(CyclesBefore(first_pc, first_address));
  if (it_count_ > 0 && (first_pc < it_addresses_[0] || last_pc > it_addresses_[it_count_ - 1])) it_count_ = 0;
  // Each instruction counts down what is left of an IT block, as Instruction does.
  it_remaining_ -= std::min(it_remaining_, n);
  SetPrevious(last_pc, last_timing);
  clock_.AddCycles(cycles);
  if (limits_dirty_ ? core_.NeedsCycles() : needs_cycles_) core_.Advance(cycles);
}

std::uint32_t BlockCounter::CoreRegister(int n) const {
  if (n == 13) return engine_.Reg(UC_ARM_REG_SP);
  if (n == 14) return engine_.Reg(UC_ARM_REG_LR);
  return engine_.Reg(UC_ARM_REG_R0 + n);
}

// The engine reports a data access with the pc of the block's start, and the
// registers as they are before the instruction that makes it. The
// instruction is the first from the last hooked one (or the block's next
// not counted) whose address, from the registers now, covers the access in
// its direction, passing over one whose base a later instruction before the
// next such match writes (its address then is not the one it used).
std::uint32_t BlockCounter::LocateAccess(std::uint32_t address, bool write, std::uint64_t skipped) const {
  const BlockInfo& b = *block_;
  using A = BlockInstruction::Access;
  std::vector<std::uint32_t> matches;
  const std::uint32_t from = last_hooked_ ? *last_hooked_ : cursor_;
  for (std::uint32_t j = from; j < b.count(); ++j) {
    if (j < cursor_ && (!last_hooked_ || j != *last_hooked_)) continue;
    if (b.masked_it && ((skipped >> j) & 1u) != 0) continue;
    const BlockInstruction& insn = b.insns[j];
    if (insn.access == A::None || (insn.access == A::Store) != write || insn.base < 0) continue;
    const std::uint32_t base = insn.base == 15 ? ((insn.pc + 4) & ~3u) : CoreRegister(insn.base);
    std::uint32_t lo = base;
    if (insn.multiple) {
      if (insn.descending) lo = base - insn.bytes;
    } else if (!insn.post_indexed) {
      std::uint32_t index = insn.index >= 0 && insn.index < 15 ? CoreRegister(insn.index) << insn.shift : 0;
      if (insn.subtract) index = 0u - index;
      lo = base + static_cast<std::uint32_t>(insn.offset) + index;
    }
    if (address - lo < std::max<std::uint32_t>(insn.bytes, 1)) matches.push_back(j);
  }
  for (std::size_t m = 0; m + 1 < matches.size(); ++m) {
    const BlockInstruction& insn = b.insns[matches[m]];
    std::uint16_t used = static_cast<std::uint16_t>(1u << insn.base);
    if (insn.index >= 0) used = static_cast<std::uint16_t>(used | (1u << insn.index));
    std::uint16_t written = 0;
    for (std::uint32_t k = matches[m]; k < matches[m + 1]; ++k) written = static_cast<std::uint16_t>(written | b.insns[k].writes);
    if ((written & used) == 0) return matches[m];
  }
  if (!matches.empty()) return matches.back();
  return std::min(from, b.count() - 1);
}

std::uint64_t BlockCounter::InstructionsBefore(std::uint32_t pc) const {
  if (block_ != nullptr) {
    const std::uint32_t i = block_->IndexOf(pc);
    if (i < block_->count() && i >= cursor_) {
      std::uint64_t n = count_;
      const std::uint64_t skipped = block_->masked_it ? SkippedBefore(i) : 0;
      for (std::uint32_t j = cursor_; j < i; ++j)
        n += block_->insns[j].hooked || ((skipped >> j) & 1u) != 0 ? 0u : 1u;
      return n;
    }
  }
  // The board's own hook at pc may have come first and counted it.
  return last_counted_pc_ == pc && last_counted_at_ == count_ && count_ > 0 ? count_ - 1 : count_;
}

// Each instruction costs its cycles from the table; the one before adds the
// pipeline refill when it branched, and instructions of an IT block whose
// condition failed (the engine does not report them) a cycle each, or takes
// one off when it is a load the instruction pipelines with.
void BlockCounter::ChargeCycles(std::uint32_t pc) {
  const InsnTiming& t = insns_.At(pc).timing;
  const std::uint64_t cycles = t.cycles + static_cast<std::uint64_t>(CyclesBefore(pc, t.address));
  if (t.is_it) {
    it_count_ = t.it_count;
    std::uint32_t at = pc + 2;
    for (unsigned i = 0; i < it_count_; ++i) {
      it_addresses_[i] = at;
      at += insns_.At(at).facts.size;
    }
  } else if (it_count_ > 0 && (pc < it_addresses_[0] || pc > it_addresses_[it_count_ - 1])) {
    it_count_ = 0;
  }
  SetPrevious(pc, t);
  // A B<cond> to the next instruction, about to run: the flags decide whether it is taken.
  if (t.condition_to_next >= 0) {
    const std::uint32_t flags = engine_.Reg(UC_ARM_REG_XPSR) >> 28;  // N Z C V
    previous_.taken = ConditionPasses(static_cast<unsigned>(t.condition_to_next), flags);
  }
  AddCycles(cycles);
}

// The budget of FastBlockEnter: a block whose max_cycles is within it
// passes neither the count's limit (it has fewer instructions than cycles)
// nor reaches the cycles' limit.
std::uint64_t BlockCounter::Budget() const {
  const std::uint64_t total = clock_.total_cycles();
  const std::uint64_t by_count = count_limit_ > count_ ? count_limit_ - count_ : 0;
  const std::uint64_t by_cycles = cycle_limit_ > total ? cycle_limit_ - total - 1 : 0;
  return std::min(by_count, by_cycles);
}

// A block whose IT bodies the flags masked has run whole: counted as
// SettleTo counts it, from the figures of its last whole run with the same
// instructions skipped (CountMaskedRun). Every IT block of it is over
// before its last instruction (PlanBlock) and no instruction of a body
// moves sp.
bool BlockCounter::MaskedBlockStart(std::uint32_t begin, std::uint32_t size) {
  const HotBlock& a = *hot_;
  const BlockInfo& b = *block_;
  if (it_count_ != 0 || cursor_ != 0) {
    SettleTo(a.n);
    lowest_sp_ = std::min(lowest_sp_, sp_);  // where the block leaves sp, as the lean path keeps it
  } else {
    ReadEndProbe(a.n);
    if (b.last_masked.skipped != skipped_) CountMaskedRun(b);
    const std::uint64_t cycles =
        static_cast<std::uint64_t>(CyclesBefore(a.first_pc, a.first_address)) + b.last_masked.cycles;
    count_ += b.last_masked.ran;
    const BlockInstruction& it = b.insns[b.last_it];
    it_origin_ = {it.pc + 2, it.it_state};
    it_remaining_ = 0;
    previous_ = a.last;
    clock_.AddCycles(cycles);
    if (needs_cycles_) core_.Advance(cycles);
    lowest_sp_ = std::min(lowest_sp_, sp_ + static_cast<std::uint32_t>(a.sp_lowest));
    sp_ += static_cast<std::uint32_t>(a.sp_total);
    last_pc_ = a.last_pc;
    cursor_ = a.n;
  }
  if (needs_cycles_ && core_.attention()) return fast_ = false;
  RefreshBudget();
  cursor_ = 0;
  return FastBlockEnter(begin, size);
}

// What of a masked block runs with the instructions skipped_ names: the
// instructions that run and their cycles, the one before the block apart.
// An instruction whose condition failed costs kSkippedInItBlock, charged
// with the next that runs in place of its pipelining.
void BlockCounter::CountMaskedRun(const BlockInfo& b) const {
  std::uint64_t cycles = 0;
  std::uint32_t ran = 0;
  unsigned skipped = 0;
  for (std::uint32_t i = 0; i < b.n; ++i) {
    if (Skipped(i)) {
      ++skipped;
      continue;
    }
    ++ran;
    cycles += b.insns[i].timing.cycles;
    if (skipped > 0) cycles += std::uint64_t{skipped} * kSkippedInItBlock;
    else if (i > 0 && b.insns[i].pipelined) cycles -= kPipelinedLoadStore;
    skipped = 0;
  }
  b.last_masked = {skipped_, ran, cycles};
}

// SysTick and the cycle counter count the block's cycles; an exception they
// make due hands the next block to the board. Out of line, so that the lean
// path calls nothing.
bool BlockCounter::AdvanceThenEnter(std::uint64_t cycles, std::uint32_t begin, std::uint32_t size) {
  core_.Advance(cycles);
  if (core_.attention()) return Leave();
  return FastBlockEnter(begin, size);
}

// FastBlockEnter for every block but a lean one within the budget: one not
// in the front, over the budget or watched goes to the board; one whose
// bases must be aligned where it starts, or whose IT bodies the flags mask,
// may stay on the lean path.
bool BlockCounter::EnterOther(std::uint32_t begin, std::uint32_t size) {
  const HotBlock* b = blocks_.FindHot(begin, size);
  if (b == nullptr || !b->fast || begin == blocks_.watched() ||
      clock_.total_cycles() + b->info->max_cycles > budget_end_ || (b->aligned != 0 && !AlignedNow(b->aligned)))
    return Leave();
  hot_ = b;
  block_ = b->info;
  if (b->masked_it) ClearSkipped();
  return true;
}

void BlockCounter::AddCycles(std::uint64_t n) {
  clock_.AddCycles(n);
  if (core_.NeedsCycles()) core_.Advance(n);  // SysTick and DWT count the core's cycles
}

void BlockCounter::SettleBlock() {
  if (block_ == nullptr) return;
  SettleTo(block_->count());
  block_ = nullptr;
}

void BlockCounter::EnterBlock(const BlockInfo& b, bool may_go_fast) {
  block_ = &b;
  cursor_ = 0;
  last_hooked_.reset();
  if (b.masked_it) ClearSkipped();
  // The lean path takes the budget's check for granted for the block it counts.
  if (const HotBlock* hot = blocks_.FindHot(b.begin, b.size);
      hot != nullptr && hot->fast && it_count_ == 0 && may_go_fast && b.max_cycles <= Budget()) {
    if (!sp_known_) sp_ = engine_.Reg(UC_ARM_REG_SP);
    sp_known_ = true;
    lowest_sp_ = std::min(lowest_sp_, sp_);  // the lean path counts on it
    hot_ = hot;
    fast_ = true;
    RefreshBudget();
  }
}

void BlockCounter::SettleAt(std::uint32_t pc) {
  if (block_ == nullptr) return;
  SettleTo(block_->Contains(pc) ? block_->IndexOf(pc) : block_->count());
}

std::optional<std::uint32_t> BlockCounter::SettleAtAccess(std::uint32_t address, bool write, bool faulted) {
  if (block_ == nullptr) return std::nullopt;
  std::uint32_t i = LocateAccess(address, write, skipped_);
  // An access past the end probe's IT: that IT has run, and the flags it read are the ones now.
  if (block_->masked_it && SkippedBefore(i + 1) != skipped_) i = LocateAccess(address, write, SkippedBefore(i + 1));
  const bool ahead = i >= cursor_;
  if (ahead) SettleTo(i + 1, i);
  // A fault ends at the instruction it located; a device access counts as the last only when it came later.
  if (faulted || ahead) last_pc_ = block_->insns[i].pc;
  return block_->insns[i].pc;
}

bool BlockCounter::Probe(std::uint32_t i) {
  if (block_->insns[i].probe == 0) return false;
  ProbeItFlags(block_->insns[i].probe - 1u);
  return true;
}

void BlockCounter::HookedRan(std::uint32_t i) {
  cursor_ = i + 1;
  last_hooked_ = i;
  if (const std::uint8_t probe = block_->insns[i].body_probe) ProbeItFlags(probe - 1u);
}

void BlockCounter::BeginRun(std::uint32_t pc, bool resume) {
  block_ = nullptr;
  fast_ = false;
  sp_known_ = false;
  limits_dirty_ = true;
  if (resume) return;
  it_origin_ = {pc, ItStateOfXpsr(engine_.Reg(UC_ARM_REG_XPSR))};
  it_remaining_ = ItRemaining(it_origin_.state);
}

void BlockCounter::Count(std::uint32_t pc) {
  ChargeCycles(pc);
  last_pc_ = pc;
  ++count_;
  last_counted_pc_ = pc;
  last_counted_at_ = count_;
}

void BlockCounter::Repeat(std::uint32_t pc, std::uint64_t n) {
  if (n == 0) return;
  const InsnTiming timing = insns_.At(pc).timing;
  count_ += n;
  last_pc_ = last_counted_pc_ = pc;
  last_counted_at_ = count_;
  SetPrevious(pc, timing);
  AddCycles(n * (timing.cycles + kPipelineRefill));  // each round branches back: the refill
}

void BlockCounter::AfterInstruction(std::uint32_t pc, const InstructionFacts& facts) {
  if (facts.it_length > 0) {
    it_remaining_ = facts.it_length;
    it_origin_ = {pc + 2, facts.it_state};
  } else if (it_remaining_ > 0) {
    --it_remaining_;
  }
  lowest_sp_ = std::min(lowest_sp_, engine_.Reg(UC_ARM_REG_SP));
}

}  // namespace sim
