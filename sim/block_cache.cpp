/*
 * Decoded blocks are owned by a hash map, and a direct-mapped array of front slots holds a compact
 * copy of the figures the lean path reads. Fill builds that copy, so a change to a block's figures
 * or to the watched address reaches the lean path only once the slot is filled again, which
 * Refresh and Watch do.
 */
#include "sim/block_cache.h"

#include <algorithm>
#include <utility>

namespace sim {
std::uint32_t BlockInfo::IndexOf(std::uint32_t pc) const {
  // With the table, a pc 6 bytes into the block reads entry 3; without it, the binary search
  // relies on insns being sorted by pc.
  if (!index_at.empty()) {
    if (!Contains(pc)) return count();
    const std::uint16_t i = index_at[(pc - begin) / 2];
    return i == kNoInstruction ? count() : i;
  }
  const auto it = std::lower_bound(insns.begin(), insns.end(), pc,
                                   [](const BlockInstruction& i, std::uint32_t a) { return i.pc < a; });
  return it != insns.end() && it->pc == pc ? static_cast<std::uint32_t>(it - insns.begin()) : count();
}

namespace {
// Registers 0 and 7 give 0x81.
std::uint16_t AlignedMask(const BlockInfo& info) {
  std::uint16_t mask = 0;
  for (const std::int8_t r : info.aligned_at_start) mask = static_cast<std::uint16_t>(mask | (1u << r));
  return mask;
}
}  // namespace

void BlockCache::Fill(Slot& slot, const BlockInfo& info) const {
  slot.key = Key(info.begin, info.size);
  // Sums that do not fit the copy leave the block to the full path.
  const bool fast = info.fast && info.max_cycles <= UINT32_MAX;
  const bool lean = fast && info.aligned_at_start.empty() && !info.masked_it;
  // The lowest sp offset also takes in the one after the last instruction: a lone push of 8 bytes
  // has a lowest of 0 before it and a total of -8, so -8 is stored.
  slot.hot = HotBlock{&info,
                      info.n,
                      info.first_pc,
                      info.last_pc,
                      static_cast<std::uint32_t>(info.plain_cycles),
                      lean && info.begin != watched_ ? info.max_cycles : HotBlock::kNotLean,
                      info.sp_total,
                      std::min(info.sp_lowest, info.sp_total),
                      InstructionBefore::Of(info.last_pc, info.last_timing),
                      info.insns.empty() ? kNoPipelining : info.insns.front().timing.address,
                      AlignedMask(info),
                      fast,
                      info.masked_it};
}

void BlockCache::Watch(std::uint32_t begin) {
  const std::uint32_t before = std::exchange(watched_, begin);
  // The block watched before gets its lean bound back and the new one loses it. Starts 8192 bytes
  // apart share a slot, hence the check of begin.
  for (const std::uint32_t at : {before, begin}) {
    Slot& slot = front_[(at >> 1) & (kFrontSlots - 1)];
    if (slot.hot.info != nullptr && slot.hot.info->begin == at) Fill(slot, *slot.hot.info);
  }
}

const BlockInfo& BlockCache::Add(BlockInfo info) {
  const std::uint64_t key = Key(info.begin, info.size);
  // A block with the same key is replaced and freed; the Fill below overwrites the one slot that
  // could still point to it.
  auto& entry = blocks_[key];
  entry = std::make_unique<BlockInfo>(std::move(info));
  Fill(front_[(entry->begin >> 1) & (kFrontSlots - 1)], *entry);
  return *entry;
}

void BlockCache::Refresh(const BlockInfo& info) {
  Slot& slot = front_[(info.begin >> 1) & (kFrontSlots - 1)];
  // When another block holds the slot it is left alone, and Find copies the new figures from the
  // map later.
  if (slot.hot.info == &info) Fill(slot, info);
}

void BlockCache::Forget(std::uint32_t begin, std::uint32_t end) {
  // Slots go first, because the test reads each block through a pointer that the erase below
  // leaves dangling.
  for (Slot& slot : front_)
    if (slot.hot.info != nullptr && slot.hot.info->begin < end && begin < slot.hot.info->begin + slot.hot.info->size) slot = Slot{};
  std::erase_if(blocks_, [&](const auto& entry) {
    const BlockInfo& b = *entry.second;
    return b.begin < end && begin < b.begin + b.size;
  });
}

void BlockCache::Clear() {
  blocks_.clear();
  std::fill(front_.begin(), front_.end(), Slot{});
}

}  // namespace sim
