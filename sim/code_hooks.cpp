/*
 * Keeps the set of individually hooked instructions, the engine hooks that cover them and the
 * queue of stale translations in step. Hook() drops decoded blocks at once but only queues the
 * engine's translations, which go when ForgetPending() runs.
 */
#include "sim/code_hooks.h"

#include "sim/memory_map.h"

namespace sim {

bool CodeHooks::IsHooked(std::uint32_t pc) const { return kRom.Contains(pc) || own_.count(pc) != 0; }

// A run that meets one hooked already, right before or right after it,
// joins it in one hook: each code hook the engine holds costs every hooked
// instruction a look.
void CodeHooks::Hook(std::uint32_t first, std::uint32_t last) {
  if (!kRom.Contains(first)) {
    // Steps by halfword, so the second half of a 4-byte instruction is marked too.
    for (std::uint32_t at = first; at <= last; at += 2) own_.insert(at);
    // lower_bound finds the first hook at or after `first`; the one before it is the only
    // candidate to end there.
    if (auto before = hooks_.lower_bound(first); before != hooks_.begin()) {
      --before;
      const std::uint32_t end = before->second.last + insns_.At(before->second.last).facts.size;
      if (!kRom.Contains(before->first) && end == first) {
        first = before->first;
        hooks_.erase(before);
      }
    }
    if (auto after = hooks_.find(last + insns_.At(last).facts.size); after != hooks_.end()) {
      last = after->second.last;
      hooks_.erase(after);
    }
  }
  hooks_.insert_or_assign(first, Range{last, engine_.AddRawCodeHook(&CodeHooks::OnHook, this, first, last)});
  // The last instruction may be 4 bytes long, so the range reaches past either size.
  blocks_.Forget(first, last + 4);
  forget_.emplace_back(first, last + 4);
}

void CodeHooks::OnHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
  const CodeHooks& hooks = *static_cast<const CodeHooks*>(self);
  hooks.hooked_(hooks.user_, static_cast<std::uint32_t>(address), size);
}

void CodeHooks::HookPendingBlocks() {
  for (const auto& [begin, end] : std::exchange(device_blocks_, {})) {
    for (std::uint32_t pc = begin; pc < end;) {
      if (IsHooked(pc)) {
        pc += insns_.At(pc).facts.size;
        continue;
      }
      // Collects the longest unhooked run. With 2-byte instructions outside ROM at 0x100, 0x102
      // and 0x104 and a hook on 0x102 alone, two Hook() calls leave one hook over all three.
      std::uint32_t last = pc;
      for (std::uint32_t next = pc; next < end && !IsHooked(next); next += insns_.At(next).facts.size) last = next;
      Hook(pc, last);
      pc = last + insns_.At(last).facts.size;
    }
  }
}

void CodeHooks::SetEvery(bool on) {
  if (on == every_hook_.has_value()) return;
  if (on) {
    every_hook_ = engine_.AddCodeHook([this](std::uint64_t address, std::uint32_t size) {
      const auto pc = static_cast<std::uint32_t>(address);
      if (!IsHooked(pc)) every_(pc, size);  // those take their own hook
    });
  } else {
    every_hook_.reset();
  }
}

void CodeHooks::ForgetPending() {
  for (const auto& [begin, end] : std::exchange(forget_, {})) engine_.ForgetCode(begin, end);
}

}  // namespace sim
