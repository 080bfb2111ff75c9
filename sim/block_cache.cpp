#include "sim/block_cache.h"

#include <algorithm>

namespace sim {
std::uint32_t BlockInfo::IndexOf(std::uint32_t pc) const {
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
std::uint16_t AlignedMask(const BlockInfo& info) {
  std::uint16_t mask = 0;
  for (const std::int8_t r : info.aligned_at_start) mask = static_cast<std::uint16_t>(mask | (1u << r));
  return mask;
}
}  // namespace

void BlockCache::Fill(Slot& slot, const BlockInfo& info) {
  slot.begin = info.begin;
  slot.size = info.size;
  slot.hot = HotBlock{&info,
                      info.n,
                      info.first_pc,
                      info.last_pc,
                      static_cast<std::uint32_t>(info.plain_cycles),
                      static_cast<std::uint32_t>(info.max_cycles),
                      info.sp_total,
                      info.sp_lowest,
                      InstructionBefore::Of(info.last_pc, info.last_timing),
                      info.insns.empty() ? kNoPipelining : info.insns.front().timing.address,
                      AlignedMask(info),
                      // Sums that do not fit the copy leave the block to the full path.
                      info.fast && info.max_cycles <= UINT32_MAX,
                      info.masked_it,
                      info.fast && info.max_cycles <= UINT32_MAX && info.aligned_at_start.empty() && !info.masked_it};
}

const BlockInfo& BlockCache::Add(BlockInfo info) {
  const std::uint64_t key = Key(info.begin, info.size);
  auto& entry = blocks_[key];
  entry = std::make_unique<BlockInfo>(std::move(info));
  Fill(front_[(entry->begin >> 1) & (kFrontSlots - 1)], *entry);
  return *entry;
}

void BlockCache::Refresh(const BlockInfo& info) {
  Slot& slot = front_[(info.begin >> 1) & (kFrontSlots - 1)];
  if (slot.hot.info == &info) Fill(slot, info);
}

void BlockCache::Forget(std::uint32_t begin, std::uint32_t end) {
  for (Slot& slot : front_)
    if (slot.hot.info != nullptr && slot.begin < end && begin < slot.begin + slot.size) slot = Slot{};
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
