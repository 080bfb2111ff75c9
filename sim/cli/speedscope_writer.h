// The run's profile in speedscope's file format: two sampled profiles of
// the same call stacks, one weighted by the core clock's cycles and one by
// instructions, so that speedscope shows the run as a flame graph and in
// its sandwich view.
//
// The stacks are the profiler's (sim/profile.h): a sample is a stretch of
// the run spent in one call stack, in time order. The board charges a
// block's cycles when the next block starts (sim/block_counter.h), and a
// call, a return or an exception always starts a block, so the cycles
// charged since the last look belong to the stack of the last instruction
// the board has counted; cycles spent beside instructions (a wait in a ROM
// function, exception entry, sleep) go to the stack that spent them.
//
// Bounded: after `max_samples` stretches the rest of the run is summed per
// call stack (the time order ends there), and after kMaxStacks distinct
// stacks a deeper one is counted in its caller's; each is said once through
// `notice`.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/profile.h"

namespace sim {

class SpeedscopeWriter : public Profiler::Listener {
 public:
  struct Counts {
    std::uint64_t instructions = 0;  // the board's count so far
    std::uint64_t cycles = 0;        // the core clock's cycles so far
  };
  static constexpr std::size_t kDefaultMaxSamples = 1'000'000;
  static constexpr std::size_t kMaxStacks = 100'000;

  SpeedscopeWriter(const Profiler& profiler, std::function<Counts()> counts, std::size_t max_samples,
                   std::function<void(const std::string&)> notice);

  void Enter(std::size_t function, std::uint32_t pc) override;
  void Leave() override;
  void Ran(std::uint64_t instructions) override;

  // After the run: what the board counted since the last instruction goes
  // to the stack it ran in; then the file. Throws OutputError.
  void Write(const std::string& path, const std::string& name);

  std::uint64_t total_instructions() const { return instructions_; }
  std::uint64_t total_cycles() const { return cycles_; }

 private:
  struct Node {
    std::uint32_t parent;
    std::uint32_t frame;  // in names_
  };
  struct Sample {
    std::uint32_t node;
    std::uint64_t weight;
  };
  // One weighting: its samples in time order, then the sums per stack.
  struct Weights {
    std::vector<Sample> samples;
    std::vector<std::uint64_t> summed;  // by node, once the samples are full
    void Add(std::uint32_t node, std::uint64_t weight, std::size_t max_samples, bool& full);
    void Remove(std::uint32_t node, std::uint64_t weight);  // from the last weight added to node
  };
  struct Segment {
    std::uint64_t first;  // the index of its first instruction in the run
    std::uint32_t node;
  };
  std::uint32_t Child(std::uint32_t parent, std::uint32_t frame);
  std::uint32_t Top() const { return stack_.empty() ? 0 : stack_.back(); }
  void Settle();  // charges the cycles counted since the last look
  std::string Profile(const char* name, const Weights& w, std::uint64_t total,
                      std::unordered_map<std::uint32_t, std::size_t>& frames, std::string& frame_list) const;

  const Profiler& profiler_;
  std::function<Counts()> counts_;
  std::size_t max_samples_;
  std::function<void(const std::string&)> notice_;
  std::vector<std::string> names_;  // of the frames, by first use
  std::unordered_map<std::string, std::uint32_t> name_ids_;
  std::vector<Node> nodes_{Node{0, 0}};  // 0: the root, outside every frame
  std::unordered_map<std::uint64_t, std::uint32_t> children_;
  std::vector<std::uint32_t> stack_;
  std::deque<Segment> segments_;  // instructions the board may not have charged yet
  Weights by_cycles_, by_instructions_;
  std::uint64_t instructions_ = 0, cycles_ = 0;
  bool samples_full_ = false, stacks_full_ = false;
};

}  // namespace sim
