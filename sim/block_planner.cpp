#include "sim/block_planner.h"

#include <algorithm>
#include <optional>

#include "sim/it_state.h"

namespace sim {

namespace {

// The instructions of the IT block at index k whose condition fails, for each value of the flags.
void MaskBody(ItProbe& probe, std::uint32_t k, unsigned length, std::uint8_t it_state) {
  for (unsigned flags = 0; flags < 16; ++flags) {
    std::uint8_t state = it_state;
    for (unsigned j = 1; j <= length; ++j) {
      if (!ConditionPasses(state >> 4, flags)) probe.skip[flags] |= std::uint64_t{1} << (k + j);
      state = ItAdvance(state);
    }
  }
}

}  // namespace

BlockInfo PlanBlock(std::uint32_t begin, std::uint32_t size, const PlanContext& context) {
  InstructionCache& insns = context.insns;
  // What needs a hook of its own: the instructions the per-instruction path
  // must see, the one after an instruction whose effect the next one checks,
  // an IT instruction, and its block unless the flags at the IT decide it.
  struct Item {
    std::uint32_t pc, size;
    std::uint8_t it_state;
    AccessFacts f;
    bool own;  // a hook of its own, IT blocks apart
    std::optional<unsigned> it;
    std::optional<unsigned> aligned;  // the base of an access that must be word-aligned
  };
  std::vector<Item> items;
  bool next_too = false;
  for (std::uint32_t at = 0; at < size;) {
    const std::uint32_t pc = begin + at;
    const DecodedInstruction& d = insns.At(pc);
    const InstructionFacts c = d.facts;
    const std::uint32_t isize = c.size;
    const AccessFacts f = d.effects;
    const bool special = c.writes_special;
    const bool own = next_too || !f.known || !c.known || f.exception || f.sp_dynamic || c.coprocessor >= 0 ||
                     c.exclusive != InstructionFacts::Exclusive::None || c.hint != Hint::None || special ||
                     (context.div0_trap && c.divisor >= 0) || c.branch_to_self ||
                     d.timing.condition_to_next >= 0;  // the flags at it say whether it is taken
    next_too = special || c.fp || f.sp_dynamic;
    items.push_back(Item{pc, isize, c.it_state, f, own,
                         c.it_length > 0 ? std::optional<unsigned>(c.it_length) : std::nullopt,
                         c.word_aligned_base >= 0 ? std::optional<unsigned>(c.word_aligned_base) : std::nullopt});
    at += isize;
  }
  const std::size_t n = items.size();
  std::vector<bool> hook(n, false), in_it(n, false);
  std::vector<std::uint8_t> it_body(n, 0);
  std::vector<std::uint32_t> need;
  for (std::size_t k = 0; k < n; ++k) {
    if (!items[k].it) continue;
    const unsigned length = *items[k].it;
    hook[k] = true;
    // Plain when the whole block is here and no instruction of it but the
    // last can change the flags, moves sp or needs a hook of its own, in a
    // block short enough for one mask of its skipped instructions.
    bool plain = k + length < n && n <= BlockInfo::kMaxMasked;
    for (unsigned j = 1; j <= length && k + j < n; ++j) {
      const Item& b = items[k + j];
      in_it[k + j] = true;
      if (b.own || b.it || b.aligned || b.f.sp_delta != 0 || (j < length && b.f.writes_flags)) plain = false;
    }
    if (plain) {
      it_body[k] = static_cast<std::uint8_t>(length);
      continue;
    }
    for (unsigned j = 1; j <= length && k + j < n; ++j) hook[k + j] = true;
    // An IT block that reaches past the block's end.
    std::uint32_t pc = begin + size;
    for (std::size_t j = n - k; j <= length; ++j) {
      need.push_back(pc);
      pc += insns.At(pc).facts.size;
    }
  }
  // The masked IT instructions run plain as well when a probe can read
  // their flags: the first of each stretch the flags do not change in gets
  // a hook that reads them for the whole stretch, unless the stretch runs
  // to the block's end: then the flags are read where the block is counted.
  // Only when every body ends before the block's last instruction, so that
  // each IT block is over by the time the next block starts; an IT in ROM
  // or at a landmark keeps the per-instruction path.
  std::vector<std::int32_t> probe_of(n, -1);
  bool probed = false;
  std::int32_t end_probe = -1;
  {
    bool ok = true;
    std::int32_t probe = -1;
    for (std::size_t k = 0; k < n; ++k) {
      if (it_body[k] > 0) {
        const std::uint32_t pc = items[k].pc;
        if (k + it_body[k] + 1 >= n || context.watched(pc))
          ok = false;
        if (probe < 0 || context.hooked(items[k].pc)) probe = static_cast<std::int32_t>(k);
        probe_of[k] = probe;
        probed = true;
      }
      const Item& item = items[k];
      if (!item.f.known || item.own || (in_it[k] ? item.f.writes_flags : item.f.may_write_flags)) probe = -1;
    }
    if (!ok) probed = false;
    // A stretch still open at the end needs no hook, unless its IT has one already.
    if (probe >= 0 && !context.hooked(items[static_cast<std::size_t>(probe)].pc)) end_probe = probe;
    if (probed)
      for (std::size_t k = 0; k < n; ++k)
        if (it_body[k] > 0) hook[k] = probe_of[k] == static_cast<std::int32_t>(k) && probe_of[k] != end_probe;
  }
  std::vector<std::int8_t> aligned_at_start;
  std::uint32_t written = 0;  // registers the block sets before the instruction at k
  for (std::size_t k = 0; k < n; ++k) {
    if (items[k].own) hook[k] = true;
    if (const auto rn = items[k].aligned) {
      if (in_it[k] || ((written >> *rn) & 1u) != 0) hook[k] = true;
      else aligned_at_start.push_back(static_cast<std::int8_t>(*rn));
    }
    written |= items[k].f.known ? items[k].f.access.writes : 0xFFFFu;
    if (hook[k]) need.push_back(items[k].pc);
  }
  std::sort(need.begin(), need.end());
  // Hooks for runs of instructions not hooked yet.
  for (std::size_t i = 0; i < need.size();) {
    if (context.hooked(need[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j + 1 < need.size() && !context.hooked(need[j + 1]) &&
           need[j + 1] == need[j] + insns.At(need[j]).facts.size)
      ++j;
    context.hook(need[i], need[j]);
    i = j + 1;
  }

  BlockInfo b;
  b.begin = begin;
  b.size = size;
  b.aligned_at_start = std::move(aligned_at_start);
  std::int32_t sp = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Item& item = items[k];
    BlockInstruction insn;
    static_cast<DataAccess&>(insn) = item.f.access;
    insn.pc = item.pc;
    insn.size = static_cast<std::uint8_t>(item.size);
    const bool masked = probed && it_body[k] > 0;
    insn.hooked = context.hooked(item.pc) && !masked;
    if (masked && probe_of[k] == static_cast<std::int32_t>(k)) {
      if (probe_of[k] == end_probe) b.end_probe = static_cast<std::uint8_t>(b.probes.size());
      b.probes.push_back(ItProbe{static_cast<std::uint32_t>(k), {}});
      if (probe_of[k] != end_probe) insn.probe = static_cast<std::uint8_t>(b.probes.size());
    }
    if (masked) MaskBody(b.probes.back(), static_cast<std::uint32_t>(k), it_body[k], item.it_state);
    if (insn.hooked && it_body[k] > 0) {
      // Its hook reads the flags after it has run, for its body alone.
      b.probes.push_back(ItProbe{static_cast<std::uint32_t>(k), {}});
      MaskBody(b.probes.back(), static_cast<std::uint32_t>(k), it_body[k], item.it_state);
      insn.body_probe = static_cast<std::uint8_t>(b.probes.size());
    }
    insn.sp_delta = insn.hooked ? 0 : item.f.sp_delta;
    insn.it_body = insn.hooked || masked ? it_body[k] : 0;
    insn.it_state = item.it_state;
    b.masked_it |= insn.it_body > 0;
    if (insn.it_body > 0) b.last_it = static_cast<std::uint16_t>(k);
    if (!insn.hooked) {
      ++b.plain;
      b.sp_lowest = std::min(b.sp_lowest, sp);
      sp += insn.sp_delta;
    }
    b.insns.push_back(insn);
  }
  b.n = static_cast<std::uint32_t>(b.insns.size());
  if (b.n < BlockInfo::kNoInstruction) {
    b.index_at.assign((size + 1) / 2, BlockInfo::kNoInstruction);
    for (std::uint32_t k = 0; k < b.n; ++k) b.index_at[(b.insns[k].pc - begin) / 2] = static_cast<std::uint16_t>(k);
  }
  b.first_pc = b.insns.front().pc;
  b.last_pc = b.insns.back().pc;
  b.all_plain = b.plain == b.count();
  b.sp_total = sp;
  return b;
}

}  // namespace sim
