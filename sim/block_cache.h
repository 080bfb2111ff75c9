// Translated blocks, decoded once and cached by address.
//
// The emulator reports each block of code it enters (its address and size);
// the board counts a block's instructions and cycles at once from what is
// cached here instead of hooking each instruction. An instruction that the
// board must see as it runs (an IT block, a hint, an FP instruction, a
// division, an access that must be aligned, a landmark of the image...) is
// "hooked": a bounded code hook of its own runs the board's per-instruction
// path for it, and the block's sums leave it out. Everything else in a block
// is "plain": it runs in order with no branch before the block's last
// instruction, so its count, cycles and stack pointer moves are sums.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sim/cycle_table.h"
#include "sim/decoder.h"

namespace sim {

// What the board needs of one instruction of a block.
// Its data access (DataAccess) finds the instruction that made one.
struct BlockInstruction : DataAccess {
  std::uint32_t pc = 0;
  std::uint8_t size = 2;
  bool hooked = false;
  InsnTiming timing;          // once the block is timed
  // ... and then: pipelined with the instruction before it in the block
  // (Pipelines), when that one ran right before it.
  bool pipelined = false;
  std::int32_t sp_delta = 0;  // what it adds to sp, for a plain instruction
  // An IT instruction whose block lies in this one and whose conditions the
  // flags at the IT decide: the instructions after it that it governs (they
  // run plain, as its hook finds from the flags), and its ITSTATE.
  std::uint8_t it_body = 0;
  std::uint8_t it_state = 0;
  // Such an IT run plain too, in a block whose flags probes read: one
  // whose own hook only reads the flags for its stretch (BlockInfo::probes)
  // has `probe`, 1 + the probe's index there.
  std::uint8_t probe = 0;
  // A hooked IT whose body runs plain: 1 + the index there of its body's table.
  std::uint8_t body_probe = 0;
};

// The flags read once for a stretch of a block that no instruction of it
// changes them in decide every masked IT block of the stretch: `skip[f]`,
// for flags f (N Z C V), has bit i set for each instruction i of the block
// whose condition fails.
struct ItProbe {
  std::uint32_t at = 0;  // the index of the stretch's first IT instruction
  std::array<std::uint64_t, 16> skip{};
};

struct BlockInfo {
  std::uint32_t begin = 0, size = 0;
  std::uint32_t n = 0;                      // insns.size()
  std::uint32_t first_pc = 0, last_pc = 0;  // of its first and last instruction
  InsnTiming last_timing;                   // of its last, once timed
  // Timed and every instruction plain: the board's lean path
  // (BlockCounter::FastBlockStart) counts it, once aligned_at_start holds.
  bool fast = false;
  bool masked_it = false;           // an IT block's body runs plain (BlockInstruction::it_body)
  std::uint64_t plain_cycles = 0;   // their cycles from the table, pipelined in the block, no refill
  std::uint64_t max_cycles = 0;     // an upper bound on the block's cycles, every instruction and refill included
  std::int32_t sp_total = 0;        // for an all-plain block: what it adds to sp
  std::int32_t sp_lowest = 0;       // ... and the lowest offset from its start before any of its instructions

  std::vector<BlockInstruction> insns;
  // For each halfword of the block, the index of the instruction that
  // starts there, or kNoInstruction.
  static constexpr std::uint16_t kNoInstruction = 0xFFFF;
  std::vector<std::uint16_t> index_at;
  std::uint16_t last_it = 0;        // the last instruction with an it_body (when masked_it)
  // The flags' tables: for each stretch of masked IT blocks, and for each
  // hooked IT whose body runs plain (blocks of at most kMaxMasked instructions).
  std::vector<ItProbe> probes;
  // The probe whose stretch runs to the block's end: no hook reads it; the
  // flags when the block is counted are still the ones at its IT.
  std::optional<std::uint8_t> end_probe;
  static constexpr std::uint32_t kMaxMasked = 64;
  // The last pattern of skipped instructions a whole run of a masked block
  // had, and what ran of it then: the instructions and their cycles (the
  // one before the block apart).
  struct MaskedRun {
    std::uint64_t skipped = ~std::uint64_t{0};
    std::uint32_t ran = 0;
    std::uint64_t cycles = 0;
  };
  mutable MaskedRun last_masked;
  std::uint32_t plain = 0;          // plain instructions
  bool all_plain = false;
  bool timed = false;               // the cycle figures are filled in
  // Base registers of accesses that must be word-aligned, set before the
  // block: checked where it starts instead of hooked.
  std::vector<std::int8_t> aligned_at_start;

  std::uint32_t count() const { return n; }
  bool Contains(std::uint32_t pc) const { return pc >= begin && pc - begin < size; }
  // The index of the instruction at pc; count() when none starts there.
  std::uint32_t IndexOf(std::uint32_t pc) const;
};

// What the instruction after one looks at of it (sim/cycle_table.h): where
// it falls through to, whether it branched, and the registers a load loads.
struct InstructionBefore {
  std::uint32_t next = 0;  // its pc + size
  std::uint16_t result = 0;  // InsnTiming::result
  bool can_branch = false, taken = false;
  static InstructionBefore Of(std::uint32_t pc, const InsnTiming& t) {
    return InstructionBefore{pc + t.size, t.result, t.can_branch, t.taken};
  }
};

// A copy of what Board::FastBlockStart reads of a block, kept in the
// cache's front slot beside its key, so that the lean path touches one line.
struct HotBlock {
  const BlockInfo* info = nullptr;  // the block itself
  std::uint32_t n = 0;
  std::uint32_t first_pc = 0, last_pc = 0;
  std::uint32_t plain_cycles = 0;
  // The block's max_cycles when the lean path may enter it without looking
  // further (lean, and not the block watched), else more than any budget:
  // one comparison on the lean path sends every other case aside.
  std::uint64_t lean_max = kNotLean;
  static constexpr std::uint64_t kNotLean = ~std::uint64_t{0} / 2;
  // What it adds to sp, and the lowest offset from its start before any of
  // its instructions or after its last.
  std::int32_t sp_total = 0, sp_lowest = 0;
  InstructionBefore last;  // the block's last instruction
  std::uint16_t first_address = kNoPipelining;  // the first instruction's InsnTiming::address
  std::uint16_t aligned = 0;  // BlockInfo::aligned_at_start, bit n for rn
  bool fast = false;
  bool masked_it = false;  // some of its instructions may not run
};

class BlockCache {
 public:
  const BlockInfo* Find(std::uint32_t begin, std::uint32_t size) {
    Slot& slot = front_[(begin >> 1) & (kFrontSlots - 1)];
    if (slot.key == Key(begin, size) && slot.hot.info != nullptr) return slot.hot.info;
    auto it = blocks_.find(Key(begin, size));
    if (it == blocks_.end()) return nullptr;
    Fill(slot, *it->second);
    return slot.hot.info;
  }
  // The front slot alone, for the lean path: the hot blocks in a few
  // instructions; nullptr when the block is not there.
  const HotBlock* FindHot(std::uint32_t begin, std::uint32_t size) const {
    const Slot& slot = front_[(begin >> 1) & (kFrontSlots - 1)];
    return slot.key == Key(begin, size) ? &slot.hot : nullptr;  // an empty slot has size 0
  }
  // A block that starts at `begin` is not lean (main's return address while main runs).
  void Watch(std::uint32_t begin);
  void Unwatch() { Watch(1); }
  std::uint32_t watched() const { return watched_; }
  BlockInfo* FindMutable(std::uint32_t begin, std::uint32_t size) {
    auto it = blocks_.find(Key(begin, size));
    return it == blocks_.end() ? nullptr : it->second.get();
  }
  const BlockInfo& Add(BlockInfo info);
  // After a change to a block's figures: its front slot follows.
  void Refresh(const BlockInfo& info);
  // Forgets every block that overlaps [begin, end).
  void Forget(std::uint32_t begin, std::uint32_t end);
  void Clear();
  std::size_t size() const { return blocks_.size(); }

 private:
  static constexpr std::size_t kFrontSlots = 4096;  // a direct-mapped front for the hot blocks
  struct alignas(64) Slot {  // one cache line
    std::uint64_t key = 0;     // Key(begin, size)
    HotBlock hot;
  };
  static_assert(sizeof(Slot) == 64);
  void Fill(Slot& slot, const BlockInfo& info) const;
  static std::uint64_t Key(std::uint32_t begin, std::uint32_t size) { return (std::uint64_t{begin} << 32) | size; }
  std::unordered_map<std::uint64_t, std::unique_ptr<BlockInfo>> blocks_;
  std::vector<Slot> front_ = std::vector<Slot>(kFrontSlots);
  std::uint32_t watched_ = 1;  // odd: no block starts there
};

}  // namespace sim
