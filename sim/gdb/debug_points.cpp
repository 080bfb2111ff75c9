/*
 * Keeps sets of breakpoint addresses and a list of watched ranges, and answers whether a pc or a
 * memory access falls on one. A software breakpoint that needs a comparator sits in two sets, so
 * inserting and removing must change both. Comparator limits are enforced on insertion; lookups
 * only search the tables.
 */
#include "sim/gdb/debug_points.h"

#include <algorithm>

namespace sim::gdb {

std::size_t DebugPoints::BreakComparators() const {
  // The union is a set, so an address held by both kinds counts once: hardware and comparator
  // software breakpoints at 0x100 use one comparator.
  std::set<std::uint32_t> used = hardware_;
  used.insert(comparator_software_.begin(), comparator_software_.end());
  return used.size();
}

DebugPoints::Insert DebugPoints::InsertBreakpoint(BreakKind kind, std::uint32_t address, bool comparator) {
  const bool software = kind == BreakKind::Software;
  if (software && !comparator) {
    software_.insert(address);
    return Insert::Done;
  }
  // A comparator matches an address: a second breakpoint there shares it.
  const bool shared = hardware_.contains(address) || comparator_software_.contains(address);
  if (!shared && BreakComparators() >= kBreakComparators) return Insert::NoComparator;
  if (software) {
    software_.insert(address);
    comparator_software_.insert(address);
  } else {
    hardware_.insert(address);
  }
  return Insert::Done;
}

void DebugPoints::RemoveBreakpoint(BreakKind kind, std::uint32_t address) {
  if (kind == BreakKind::Software) {
    software_.erase(address);
    comparator_software_.erase(address);
  } else {
    hardware_.erase(address);
  }
}

DebugPoints::Insert DebugPoints::InsertWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  // Testing the last byte lets a range end at the very top: 0xFFFFFFFC with length 4 ends at
  // 0xFFFFFFFF and passes, while length 5 wraps to 0 and is invalid.
  if (length == 0 || address + (length - 1) < address) return Insert::Invalid;
  const Watch w{kind, address, length};
  if (std::find(watches_.begin(), watches_.end(), w) != watches_.end()) return Insert::Done;
  if (watches_.size() >= kWatchComparators) return Insert::NoComparator;
  watches_.push_back(w);
  return Insert::Done;
}

void DebugPoints::RemoveWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  std::erase(watches_, Watch{kind, address, length});
}

void DebugPoints::Clear() {
  software_.clear();
  hardware_.clear();
  comparator_software_.clear();
  watches_.clear();
}

std::optional<BreakKind> DebugPoints::BreakpointAt(std::uint32_t pc) const {
  if (software_.contains(pc)) return BreakKind::Software;
  if (hardware_.contains(pc)) return BreakKind::Hardware;
  return std::nullopt;
}

std::optional<WatchHit> DebugPoints::Hit(std::uint32_t address, unsigned size, bool write) const {
  if (size == 0) return std::nullopt;
  const std::uint64_t begin = address, end = begin + size;  // 64 bits: an access may end at 2^32
  for (const Watch& w : watches_) {
    // A Read watch matches when write is false, a Write watch when it is true.
    const bool kind_matches = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
    const std::uint64_t w_end = std::uint64_t{w.address} + w.length;
    // The address reported is the first byte common to both ranges: a 4-byte access at 0x1000
    // against a watch on 0x1002 reports 0x1002.
    if (kind_matches && begin < w_end && w.address < end)
      return WatchHit{w.kind, std::max(address, w.address)};
  }
  return std::nullopt;
}

}  // namespace sim::gdb
