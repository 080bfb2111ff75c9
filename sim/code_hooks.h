// The board's code hooks on the engine: the instructions with a hook of
// their own (bounded code hooks over runs of them, and all of ROM), the hook
// on every instruction while the board runs in exact mode or an exact run,
// and the translations the engine must drop because a hook came or went.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sim/block_cache.h"
#include "sim/decoder.h"
#include "sim/unicorn_engine.h"

namespace sim {

class CodeHooks {
 public:
  using OnInstruction = std::function<void(std::uint32_t pc, std::uint32_t size)>;
  // `hooked` (a C callback, with `user`: its hooks are on the hot path)
  // runs for an instruction with a hook of its own, `every` for each
  // instruction while every one is hooked.
  using OnHooked = void (*)(void* user, std::uint32_t pc, std::uint32_t size);
  CodeHooks(uc::Engine& engine, BlockCache& blocks, InstructionCache& insns, OnHooked hooked, void* user,
            OnInstruction every)
      : engine_(engine), blocks_(blocks), insns_(insns), hooked_(hooked), user_(user), every_(std::move(every)) {}

  bool IsHooked(std::uint32_t pc) const;
  // Gives the instructions [first, last] a hook of their own (addresses of
  // instructions); blocks decoded with them as plain are decoded and
  // translated again.
  void Hook(std::uint32_t first, std::uint32_t last);
  // A block [begin, end) that reached a device: every instruction of it
  // hooked from the next run on, so a device access comes at its exact count.
  void HookBlockLater(std::uint32_t begin, std::uint32_t end) { device_blocks_.emplace_back(begin, end); }
  void HookPendingBlocks();

  bool every() const { return every_hook_.has_value(); }
  void SetEvery(bool on);
  // The engine drops its translations of [begin, end) before the next run.
  void ForgetLater(std::uint32_t begin, std::uint32_t end) { forget_.emplace_back(begin, end); }
  void ForgetNothing() { forget_.clear(); }
  void ForgetPending();

 private:
  uc::Engine& engine_;
  BlockCache& blocks_;
  InstructionCache& insns_;
  static void OnHook(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
  OnHooked hooked_;
  void* user_;
  OnInstruction every_;
  std::unordered_set<std::uint32_t> own_;  // instructions with a hook of their own (ROM apart: all of it)
  struct Range {
    std::uint32_t last = 0;  // the address of its last instruction
    uc::Hook hook;
  };
  std::map<std::uint32_t, Range> hooks_;  // by the address of the first instruction
  std::optional<uc::Hook> every_hook_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> device_blocks_;  // blocks to hook whole, [begin, end)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> forget_;         // translations to drop, [begin, end)
};

}  // namespace sim
