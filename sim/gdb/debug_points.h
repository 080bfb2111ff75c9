// The breakpoints and watchpoints a client has set: a table the target
// consults while it runs. Nothing is planted in memory.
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

class DebugPoints {
 public:
  // Inserting what is there already, or removing what is not, is no error:
  // the protocol asks for both to be idempotent. False for a zero length or
  // a range that wraps past the top of the address space.
  bool InsertBreakpoint(BreakKind kind, std::uint32_t address);
  void RemoveBreakpoint(BreakKind kind, std::uint32_t address);
  bool InsertWatchpoint(WatchKind kind, std::uint32_t address, std::uint32_t length);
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
  std::set<std::uint32_t> software_, hardware_;
  std::vector<Watch> watches_;
};

}  // namespace sim::gdb
