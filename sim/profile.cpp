#include "sim/profile.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <utility>

#include "sim/rom_model.h"

namespace sim {
namespace {

constexpr const char* kNoSymbol = "[no symbol]";
constexpr std::uint32_t kNoReturn = 0xFFFFFFFF;  // odd: no instruction starts there

}  // namespace

Profiler::Profiler(uc::Engine& engine, const ElfImage& image, std::function<std::uint64_t(std::uint32_t)> before)
    : before_(std::move(before)) {
  for (const Symbol& s : image.symbols()) {
    if (!s.function) continue;
    if (!functions_.empty() && functions_.back().begin == s.address) {  // an alias: keep the sized one
      functions_.back().end = std::max(functions_.back().end, s.address + s.size);
      continue;
    }
    Function f;
    f.name = s.readable;
    f.begin = s.address;
    f.end = s.address + s.size;
    functions_.push_back(std::move(f));
  }
  // A function without a size (written in assembly) runs up to the next one.
  for (std::size_t i = 0; i + 1 < functions_.size(); ++i)
    if (functions_[i].end == functions_[i].begin) functions_[i].end = functions_[i + 1].begin;
  Function none;
  none.name = kNoSymbol;
  functions_.push_back(std::move(none));
  hook_ = engine.AddCodeHook([this, &engine](std::uint64_t address, std::uint32_t size) {
    Step(engine, static_cast<std::uint32_t>(address), size);
  });
}

std::size_t Profiler::FunctionAt(std::uint32_t pc) const {
  const std::size_t n = functions_.size() - 1;
  auto it = std::upper_bound(functions_.begin(), functions_.begin() + static_cast<std::ptrdiff_t>(n), pc,
                             [](std::uint32_t a, const Function& f) { return a < f.begin; });
  if (it == functions_.begin()) return n;
  --it;
  return pc < it->end ? static_cast<std::size_t>(it - functions_.begin()) : n;
}

void Profiler::Open(std::size_t function, std::uint32_t return_address, std::uint32_t pc) {
  Function& f = functions_[function];
  stack_.push_back(Frame{function, return_address, total_, f.active == 0, false});
  ++f.active;
  ++f.calls;
  for (Listener* l : listeners_) l->Enter(function, pc);
}

void Profiler::Close() {
  const Frame frame = stack_.back();
  stack_.pop_back();
  Function& f = functions_[frame.function];
  --f.active;
  const std::uint64_t cost = total_ - frame.start;
  if (frame.outermost) f.inclusive += cost;
  f.costs.push_back(cost);
  for (Listener* l : listeners_) l->Leave();
}

void Profiler::Step(const uc::Engine& engine, std::uint32_t pc, std::uint32_t size) {
  if (before_) {
    const std::uint64_t before = before_(pc);
    if (total_ > before) return;  // run again: counted already
    // Rounds of a branch to itself that the run counted at once (time
    // running on to the next event) belong to that loop, the last seen.
    if (before > total_ && started_) {
      sites_[last_pc_].count += before - total_;
      for (Listener* l : listeners_) l->Ran(before - total_);
      total_ = before;
    }
  }
  auto [it, fresh] = sites_.try_emplace(pc);
  Site& site = it->second;
  if (fresh) {
    site.function = FunctionAt(pc);
    std::uint8_t code[4] = {};
    if (engine.TryRead(pc, code, size)) site.is_call = decoder_.Decode(pc, code, size).facts.call;
  }

  // Exception returns the board told of: each handler's frame ends, with
  // whatever it called and did not return from.
  for (; returns_pending_ > 0; --returns_pending_) {
    if (std::none_of(stack_.begin(), stack_.end(), [](const Frame& f) { return f.exception; })) break;
    while (!stack_.back().exception) Close();
    Close();
  }
  returns_pending_ = 0;
  // Returns first: every frame whose return address this is has finished.
  while (!stack_.empty() && stack_.back().return_address == pc) Close();

  const bool jumped = started_ && pc != last_pc_ + last_size_;
  if (entries_pending_ > 0 && started_) {
    // An exception entry the board told of: the handler's frame, on top of
    // what it interrupted, until its return.
    Open(site.function, kNoReturn, pc);
    stack_.back().exception = true;
  } else if (!started_) {
    Open(site.function, 0, pc);  // the run's first function: open until the end
  } else if (jumped && last_was_call_) {
    Open(site.function, last_pc_ + last_size_, pc);
  } else if (jumped && site.function != functions_.size() - 1 && pc == functions_[site.function].begin &&
             (stack_.empty() || stack_.back().function != site.function)) {
    Open(site.function, stack_.empty() ? 0 : stack_.back().return_address, pc);
  }

  entries_pending_ = 0;
  ++site.count;
  ++total_;
  for (Listener* l : listeners_) l->Ran(1);
  started_ = true;
  last_pc_ = pc;
  last_size_ = size;
  last_was_call_ = site.is_call;
}

std::vector<Profiler::Row> Profiler::Rows() const {
  std::vector<Row> rows(functions_.size());
  for (std::size_t i = 0; i < functions_.size(); ++i) {
    rows[i].function = functions_[i].name;
    rows[i].calls = functions_[i].calls;
    rows[i].inclusive = functions_[i].inclusive;
  }
  for (const auto& [pc, site] : sites_) rows[site.function].self += site.count;
  // Frames still open (the run parked inside them) count up to now.
  std::vector<bool> seen(functions_.size());
  for (const Frame& frame : stack_) {
    if (frame.outermost && !seen[frame.function]) rows[frame.function].inclusive += total_ - frame.start;
    seen[frame.function] = true;
  }
  for (Row& row : rows) row.inclusive = std::max(row.inclusive, row.self);
  std::erase_if(rows, [](const Row& r) { return r.self == 0 && r.inclusive == 0; });
  std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.inclusive != b.inclusive) return a.inclusive > b.inclusive;
    if (a.self != b.self) return a.self > b.self;
    return a.function < b.function;
  });
  return rows;
}

std::string Profiler::FrameName(std::size_t function, std::uint32_t pc) const {
  if (function + 1 == functions_.size())
    if (const char* rom = RomModel::NameAt(pc)) return std::string(rom) + " in ROM";
  return functions_.at(function).name;
}

std::vector<std::uint64_t> Profiler::CallCosts(const std::string& function) const {
  for (const Function& f : functions_)
    if (f.name == function) return f.costs;
  return {};
}

void Profiler::Print(std::ostream& out) const {
  char line[160];
  std::snprintf(line, sizeof line, "%12s %12s %8s  %s\n", "inclusive", "self", "calls", "function");
  out << line;
  for (const Row& r : Rows()) {
    std::snprintf(line, sizeof line, "%12llu %12llu %8llu  %s\n", static_cast<unsigned long long>(r.inclusive),
                  static_cast<unsigned long long>(r.self), static_cast<unsigned long long>(r.calls),
                  r.function.c_str());
    out << line;
  }
  std::snprintf(line, sizeof line, "%12llu %12s %8s  %s\n", static_cast<unsigned long long>(total_), "", "",
                "total");
  out << line;
}

}  // namespace sim
