// The breakpoints and watchpoints a client has set: a table the target
// consults while it runs. Nothing is planted in memory, but the core's
// comparators are counted as a Cortex-M4 has them: 6 in the flash patch
// and breakpoint unit for breakpoints, 4 in the DWT for watchpoints.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace sim::gdb {

enum class BreakKind { Software, Hardware };
enum class WatchKind { Write, Read, Access };

struct WatchHit {
  WatchKind kind = WatchKind::Write;
  std::uint32_t address = 0;  // inside the watched range
};

inline constexpr unsigned kBreakComparators = 6;  // FPB instruction comparators
inline constexpr unsigned kWatchComparators = 4;  // DWT comparators

class DebugPoints {
 public:
  enum class Insert { Done, Invalid, NoComparator };
  // Inserting what is there already, or removing what is not, is no error:
  // the protocol asks for both to be idempotent. Invalid for a zero length
  // or a range that wraps past the top of the address space; NoComparator
  // when all comparators of its unit are taken. A hardware breakpoint takes
  // a comparator, and so does a software one where no instruction can be
  // planted (`comparator`: flash, as a probe's server does it there).
  Insert InsertBreakpoint(BreakKind kind, std::uint32_t address, bool comparator = false);
  void RemoveBreakpoint(BreakKind kind, std::uint32_t address);
  Insert InsertWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
  void RemoveWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
  void Clear();

  // The kind of breakpoint at pc (software first), if any.
  std::optional<BreakKind> BreakpointAt(std::uint32_t pc) const;
  // The watchpoint that an access of size bytes at address hits, if any.
  std::optional<WatchHit> Hit(std::uint32_t address, unsigned size, bool write) const;
  bool HasBreakpoints() const { return !software_.empty() || !hardware_.empty(); }
  bool HasWatchpoints() const { return !watches_.empty(); }

  struct Watch {
    WatchKind kind;
    std::uint32_t address, length;
    bool operator==(const Watch&) const = default;
  };
  const std::vector<Watch>& watchpoints() const { return watches_; }

 private:
  // The breakpoint comparators in use: one per address.
  std::size_t BreakComparators() const;

  std::set<std::uint32_t> software_, hardware_;
  std::set<std::uint32_t> comparator_software_;  // the software breakpoints that take a comparator
  std::vector<Watch> watches_;
};

}  // namespace sim::gdb
