// CCR's traps as the engine's hooks. While UNALIGN_TRP is set a memory hook
// checks every access (and every instruction runs hooked, to name the one
// that made it); divisions are hooked only while DIV_0_TRP is set, so a
// change of it plans every block again.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "sim/core/core.h"
#include "sim/unicorn_engine.h"

namespace sim {

class CcrTraps {
 public:
  using OnUnaligned = std::function<void()>;
  CcrTraps(uc::Engine& engine, const core::Core& core, OnUnaligned on_unaligned)
      : engine_(engine), core_(core), on_unaligned_(std::move(on_unaligned)) {}

  // After CCR may have changed (a write to the system space, a reset): true
  // when the hooks must change before the engine runs on.
  bool Changed();
  // Before the engine runs: the access hook as UNALIGN_TRP asks. True when
  // the blocks must be planned again, since DIV_0_TRP changed.
  bool Apply();
  bool unaligned() const { return unaligned_hook_.has_value(); }
  // DIV_0_TRP as the blocks were planned.
  bool div0() const { return div0_; }

 private:
  bool unaligned_wanted() const { return (core_.ccr() & core::ccr::kUnalignTrp) != 0; }

  uc::Engine& engine_;
  const core::Core& core_;
  OnUnaligned on_unaligned_;
  std::optional<uc::Hook> unaligned_hook_;
  bool div0_ = false;
  bool replan_ = false;  // plan every block again at the next run
};

}  // namespace sim
