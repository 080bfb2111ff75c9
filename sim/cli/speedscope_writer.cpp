/*
 * Builds a tree of call stacks from the profiler's calls and weighs its nodes twice, by
 * instructions and by cycles. Enter and Leave move stack_, whose top node stands for the whole
 * current call path. Ran adds instructions to that node, then has Settle read the board's counters
 * and give the growth in cycles to a stack found through segments_. Write comes last: it squares
 * the instruction count with the board's, then puts the profiles and the frame names collected
 * while rendering them.
 */
#include "sim/cli/speedscope_writer.h"

#include <algorithm>
#include <utility>

#include "sim/cli/json_file.h"

namespace sim {

SpeedscopeWriter::SpeedscopeWriter(const Profiler& profiler, std::function<Counts()> counts, std::size_t max_samples,
                                   std::function<void(const std::string&)> notice)
    : profiler_(profiler), counts_(std::move(counts)), max_samples_(max_samples), notice_(std::move(notice)) {}

std::uint32_t SpeedscopeWriter::Child(std::uint32_t parent, std::uint32_t frame) {
  // The parent fills the upper half of the key: parent 3 with frame 5 gives 0x300000005. One
  // function under two callers is thus two nodes.
  const std::uint64_t key = (std::uint64_t{parent} << 32) | frame;
  if (const auto it = children_.find(key); it != children_.end()) return it->second;
  if (nodes_.size() >= kMaxStacks) {
    if (!stacks_full_ && notice_)
      notice_("the profile's limit of " + std::to_string(kMaxStacks) +
              " distinct call stacks is reached: deeper calls count in their callers from here on");
    stacks_full_ = true;
    // The caller's node stands in for the new one, so Enter still pushes an entry for the matching
    // Leave to pop and stack_ keeps its true depth.
    return parent;
  }
  const auto node = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(Node{parent, frame});
  children_.emplace(key, node);
  return node;
}

void SpeedscopeWriter::Enter(std::size_t function, std::uint32_t pc) {
  auto [it, fresh] = name_ids_.try_emplace(profiler_.FrameName(function, pc), static_cast<std::uint32_t>(names_.size()));
  if (fresh) names_.push_back(it->first);
  stack_.push_back(Child(Top(), it->second));
}

void SpeedscopeWriter::Leave() {
  if (!stack_.empty()) stack_.pop_back();
}

void SpeedscopeWriter::Weights::Add(std::uint32_t node, std::uint64_t weight, std::size_t max_samples, bool& full) {
  if (weight == 0) return;
  // Merging comes before the limit check, so a stretch that continues the last sample does not
  // fill it. With max_samples 2, adding 10 and 5 to node 1, 3 to node 2 and 4 to node 1 leaves
  // samples of 15 and 3 and puts 4 in summed[1].
  if (!full && !samples.empty() && samples.back().node == node) {
    samples.back().weight += weight;
    return;
  }
  if (!full && samples.size() >= max_samples) full = true;
  if (!full) {
    samples.push_back(Sample{node, weight});
    return;
  }
  if (summed.size() <= node) summed.resize(node + 1);
  summed[node] += weight;
}

void SpeedscopeWriter::Weights::Remove(std::uint32_t node, std::uint64_t weight) {
  // Once the samples are full, new weight goes to summed, so that is tried first. If neither place
  // holds enough, nothing changes and the unsigned weights cannot wrap.
  if (node < summed.size() && summed[node] >= weight) {
    summed[node] -= weight;
  } else if (!samples.empty() && samples.back().node == node && samples.back().weight >= weight) {
    samples.back().weight -= weight;
  }
}

void SpeedscopeWriter::Ran(std::uint64_t instructions) {
  const std::uint32_t node = Top();
  if (segments_.empty() || segments_.back().node != node) segments_.push_back(Segment{instructions_, node});
  instructions_ += instructions;
  const bool was_full = samples_full_;
  by_instructions_.Add(node, instructions, max_samples_, samples_full_);
  if (samples_full_ && !was_full && notice_)
    notice_("the profile's limit of " + std::to_string(max_samples_) + " samples is reached after " +
            std::to_string(instructions_) + " instructions: the rest of the run is summed per call stack");
  Settle();
}

void SpeedscopeWriter::Settle() {
  const Counts c = counts_();
  if (c.cycles <= cycles_) return;
  // The last instruction the board has charged, and the stack it ran in.
  const std::uint64_t last = c.instructions == 0 ? 0 : c.instructions - 1;
  while (segments_.size() > 1 && segments_[1].first <= last) segments_.pop_front();
  // With segments starting at 0 and 10, a count of 10 makes instruction 9 the last and keeps the
  // first segment; a count of 11 drops it and charges the second.
  const std::uint32_t node = segments_.empty() ? Top() : segments_.front().node;
  // A copy: if the cycles alone meet the limit, samples_full_ stays unset, so Ran can still see it
  // change and give the notice.
  bool full = samples_full_;
  by_cycles_.Add(node, c.cycles - cycles_, max_samples_, full);
  cycles_ = c.cycles;
}

std::string SpeedscopeWriter::Profile(const char* name, const Weights& w, std::uint64_t total,
                                      std::unordered_map<std::uint32_t, std::size_t>& frames,
                                      std::string& frame_list) const {
  std::string samples, weights;
  std::vector<std::uint32_t> path;
  const auto add = [&](std::uint32_t node, std::uint64_t weight) {
    path.clear();
    // The climb ends at the root, which has no name, so weight outside every frame gets the empty
    // stack []. The path is innermost first, hence the reversed walk below.
    for (std::uint32_t n = node; n != 0; n = nodes_[n].parent) path.push_back(nodes_[n].frame);
    std::string stack = "[";
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
      // The index is the frame's position in frame_list, given at first use. Write passes the same
      // map for both profiles, so an index means the same name in either.
      auto [f, fresh] = frames.try_emplace(*it, frames.size());
      if (fresh) {
        frame_list += (frame_list.empty() ? "" : ",") + std::string("{\"name\":") +
                      JsonFile::Quote(names_[*it]) + "}";
      }
      stack += (stack.size() > 1 ? "," : "") + std::to_string(f->second);
    }
    samples += (samples.empty() ? "" : ",") + stack + "]";
    weights += (weights.empty() ? "" : ",") + std::to_string(weight);
  };
  for (const Sample& s : w.samples) add(s.node, s.weight);
  for (std::uint32_t node = 0; node < w.summed.size(); ++node)
    if (w.summed[node] != 0) add(node, w.summed[node]);
  return std::string("{\"type\":\"sampled\",\"name\":") + JsonFile::Quote(name) +
         ",\"unit\":\"none\",\"startValue\":0,\"endValue\":" + std::to_string(total) + ",\"samples\":[" + samples +
         "],\"weights\":[" + weights + "]}";
}

void SpeedscopeWriter::Write(const std::string& path, const std::string& name) {
  // What the board counted after the last instruction seen (the rounds of a
  // park loop it counted at once) belongs to the stack that ran last.
  const Counts c = counts_();
  if (c.instructions > instructions_) Ran(c.instructions - instructions_);
  // An instruction the profiler saw that the run stopped before (the
  // instruction limit) did not run.
  if (c.instructions < instructions_) by_instructions_.Remove(Top(), instructions_ - c.instructions);
  // After a Remove this lowers the total to the board's count, so endValue leaves out the
  // instructions that did not run.
  instructions_ = std::min(instructions_, c.instructions);
  Settle();
  JsonFile file(path, "the profile");
  std::unordered_map<std::uint32_t, std::size_t> frames;
  std::string frame_list;
  file.Put("{\"$schema\":\"https://www.speedscope.app/file-format-schema.json\",\"exporter\":\"fwsim\",\"name\":" +
           JsonFile::Quote(name) + ",\"activeProfileIndex\":0,\"profiles\":[");
  file.Put(Profile("cycles", by_cycles_, cycles_, frames, frame_list));
  file.Put(",");
  file.Put(Profile("instructions", by_instructions_, instructions_, frames, frame_list));
  file.Put("],\"shared\":{\"frames\":[" + frame_list + "]}}\n");
  file.Close();
}

}  // namespace sim
