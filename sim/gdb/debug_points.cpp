#include "sim/gdb/debug_points.h"

#include <algorithm>

namespace sim::gdb {

bool DebugPoints::InsertBreakpoint(BreakKind kind, std::uint32_t address) {
  (kind == BreakKind::Software ? software_ : hardware_).insert(address);
  return true;
}

void DebugPoints::RemoveBreakpoint(BreakKind kind, std::uint32_t address) {
  (kind == BreakKind::Software ? software_ : hardware_).erase(address);
}

bool DebugPoints::InsertWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  if (length == 0 || address + (length - 1) < address) return false;
  const Watch w{kind, address, length};
  if (std::find(watches_.begin(), watches_.end(), w) == watches_.end()) watches_.push_back(w);
  return true;
}

void DebugPoints::RemoveWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length) {
  std::erase(watches_, Watch{kind, address, length});
}

void DebugPoints::Clear() {
  software_.clear();
  hardware_.clear();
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
    const bool kind_matches = w.kind == WatchKind::Access || (w.kind == WatchKind::Write) == write;
    const std::uint64_t w_end = std::uint64_t{w.address} + w.length;
    if (kind_matches && begin < w_end && w.address < end)
      return WatchHit{w.kind, std::max(address, w.address)};
  }
  return std::nullopt;
}

}  // namespace sim::gdb
