#include "sim/code_hooks.h"

#include "sim/memory_map.h"

namespace sim {

bool CodeHooks::IsHooked(std::uint32_t pc) const { return kRom.Contains(pc) || own_.count(pc) != 0; }

void CodeHooks::Hook(std::uint32_t first, std::uint32_t last) {
  hooks_.push_back(engine_.AddCodeHook(
      [this](std::uint64_t address, std::uint32_t size) { hooked_(static_cast<std::uint32_t>(address), size); },
      first, last));
  if (!kRom.Contains(first))
    for (std::uint32_t at = first; at <= last; at += 2) own_.insert(at);
  blocks_.Forget(first, last + 4);
  forget_.emplace_back(first, last + 4);
}

void CodeHooks::HookPendingBlocks() {
  for (const auto& [begin, end] : std::exchange(device_blocks_, {})) {
    for (std::uint32_t pc = begin; pc < end;) {
      if (IsHooked(pc)) {
        pc += insns_.At(pc).facts.size;
        continue;
      }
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
