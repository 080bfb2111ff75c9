// Counting per translated block against the per-instruction path: every
// image runs to the same count, cycles, time, stack figure, output and
// registers both ways, and stops, resets and injections fall at exactly the
// instruction asked for, inside a block and inside an IT block too.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/elf_image.h"

namespace {

struct Figures {
  sim::Outcome outcome;
  std::uint32_t pc;
  std::uint64_t instructions, cycles;
  sim::Time time;
  std::uint32_t lowest_sp;
  std::string wire;
  std::vector<std::uint64_t> wire_times;
  sim::CoreRegisters registers;
  std::uint64_t resets;
};

Figures RunImage(const std::string& path, sim::Options options, bool every_instruction) {
  const sim::ElfImage image = sim::ElfImage::Load(path);
  options.every_instruction = every_instruction;
  sim::Board board(image, options);
  const sim::Result r = board.Run();
  return Figures{r.outcome,           r.pc,          r.instructions, board.cycles(), r.time, board.lowest_sp(),
                 board.wire0(),       board.wire0_times(), board.Registers(), board.resets()};
}

void ExpectSame(const Figures& blocks, const Figures& each, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(blocks.outcome, each.outcome);
  EXPECT_EQ(blocks.pc, each.pc);
  EXPECT_EQ(blocks.instructions, each.instructions);
  EXPECT_EQ(blocks.cycles, each.cycles);
  EXPECT_EQ(blocks.time, each.time);
  EXPECT_EQ(blocks.lowest_sp, each.lowest_sp);
  EXPECT_EQ(blocks.wire, each.wire);
  EXPECT_EQ(blocks.wire_times, each.wire_times);
  EXPECT_EQ(blocks.resets, each.resets);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(blocks.registers.r[i], each.registers.r[i]) << "r" << i;
  EXPECT_EQ(blocks.registers.sp, each.registers.sp);
  EXPECT_EQ(blocks.registers.xpsr, each.registers.xpsr);
}

void ExpectSameBothWays(const std::string& path, const sim::Options& options, const std::string& what) {
  ExpectSame(RunImage(path, options, false), RunImage(path, options, true), what);
}

const std::string kCounting = std::string(FW_FIXTURES) + "/counting.elf";

std::vector<std::string> Images() {
  std::vector<std::string> paths{FW_IMAGE};
  for (const char* dir : {FW_FIXTURES, FW_FIXTURES "/core", FW_FIXTURES "/rtos"})
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.path().extension() == ".elf") paths.push_back(entry.path().string());
  return paths;
}

TEST(Counting, EveryImageRunsAsWithEveryInstructionHooked) {
  sim::Options options;
  options.max_instructions = 300'000;  // the spinning and printing fixtures never stop by themselves
  const std::vector<std::string> images = Images();
  ASSERT_GT(images.size(), 40u);
  for (const std::string& path : images) ExpectSameBothWays(path, options, path);
}

// The figures the README and the bounds give, as they were with a hook on
// every instruction.
TEST(Counting, TodaysFigures) {
  struct Row {
    std::string path;
    std::uint64_t max_instructions, instructions, cycles;
    std::uint32_t lowest_sp;
  };
  const Row rows[] = {
      {FW_IMAGE, 20'000'000, 15755, 192252, 0x20000380},
      {std::string(FW_FIXTURES) + "/../bench/fixture/mktime_cost.elf", 20'000'000, 20'000'000, 28312088, 0x20000340},
  };
  for (const Row& row : rows) {
    sim::Options options;
    options.max_instructions = row.max_instructions;
    const Figures f = RunImage(row.path, options, false);
    EXPECT_EQ(f.instructions, row.instructions) << row.path;
    EXPECT_EQ(f.cycles, row.cycles) << row.path;
    EXPECT_EQ(f.lowest_sp, row.lowest_sp) << row.path;
  }
}

// A limit at each count through the fixture's loop: the run stops with
// exactly that count, in the middle of blocks as well; one that falls inside
// the IT block waits for the next instruction boundary after it, as it always has.
TEST(Counting, StopsAtExactlyTheCountAskedFor) {
  const sim::ElfImage image = sim::ElfImage::Load(kCounting);
  const std::uint32_t mid = *image.symbol_table().Address("counting_mid_block") & ~1u;
  bool deferred = false, at_mid = false;
  for (std::uint64_t n = 1; n <= 40; ++n) {
    sim::Options options;
    options.max_instructions = n;
    const Figures blocks = RunImage(kCounting, options, false);
    ExpectSame(blocks, RunImage(kCounting, options, true), "limit " + std::to_string(n));
    if (blocks.instructions != n) {
      // Past addlo or addhs (one of them runs) and the push after them.
      EXPECT_EQ(blocks.pc, mid) << "limit " << n;
      EXPECT_LE(blocks.instructions, n + 2) << "limit " << n;
      deferred = true;
    }
    at_mid |= blocks.pc == mid && blocks.instructions == n;
  }
  EXPECT_TRUE(deferred);
  EXPECT_TRUE(at_mid);
}

TEST(Counting, ResetsAndInjectionsFallAtTheirInstruction) {
  for (std::uint64_t n : {40u, 41u, 42u, 43u, 44u, 45u, 46u, 47u, 101u, 102u}) {
    sim::Options reset;
    reset.reset_after = n;
    reset.max_instructions = 400;
    ExpectSameBothWays(kCounting, reset, "reset after " + std::to_string(n));
    sim::Options nmi;
    nmi.inject.push_back(sim::Injection{sim::Injection::Kind::Nmi, 0, n, false});
    ExpectSameBothWays(kCounting, nmi, "NMI at " + std::to_string(n));
  }
  for (sim::Time t : {2 * sim::kMicrosecond, 2 * sim::kMicrosecond + 62'500, 3 * sim::kMicrosecond + 1}) {
    sim::Options nmi;
    nmi.inject.push_back(sim::Injection{sim::Injection::Kind::Nmi, 0, t, true});
    ExpectSameBothWays(kCounting, nmi, "NMI at " + sim::FormatTime(t));
  }
}

TEST(Counting, UntilASymbolInTheMiddleOfABlock) {
  const sim::ElfImage image = sim::ElfImage::Load(kCounting);
  sim::Options options;
  options.until = "counting_mid_block";
  const Figures blocks = RunImage(kCounting, options, false);
  EXPECT_EQ(blocks.outcome, sim::Outcome::UntilReached);
  EXPECT_EQ(blocks.pc, *image.symbol_table().Address("counting_mid_block") & ~1u);
  ExpectSame(blocks, RunImage(kCounting, options, true), "until");
}

// A symbol on an IT instruction, looked for only after a reset: by then the
// loop's blocks run counted, and the IT keeps a hook of its own.
TEST(Counting, UntilAnItInstructionInABlockRunBefore) {
  const sim::ElfImage image = sim::ElfImage::Load(kCounting);
  sim::Options options;
  options.until = "counting_it";
  options.reset_after = 300;
  const Figures blocks = RunImage(kCounting, options, false);
  EXPECT_EQ(blocks.outcome, sim::Outcome::UntilReached);
  EXPECT_EQ(blocks.pc, *image.symbol_table().Address("counting_it") & ~1u);
  ExpectSame(blocks, RunImage(kCounting, options, true), "until an IT");
}

// A debugger's flash write of a 32-bit instruction's second halfword alone:
// the instruction is timed afresh, as on a board that never ran the old one.
TEST(Counting, FlashWriteInsideAnInstructionTimesItAfresh) {
  const std::string path = std::string(FW_FIXTURES) + "/flash_rewrite.elf";
  const sim::ElfImage image = sim::ElfImage::Load(path);
  const std::uint32_t ldm = *image.symbol_table().Address("rewrite_ldm") & ~1u;
  sim::Options options;
  options.until = "FixtureMain";
  const auto cycles_of_call = [&](sim::Board& board) {
    // The loop itself, its base register (r0, as the build has it) at words below the stack.
    sim::FunctionCall call;
    call.address = ldm;
    call.sp = board.Registers().sp & ~7u;
    call.args[0] = call.sp - 64;
    call.max_instructions = 600;
    const std::uint64_t before = board.cycles();
    board.Call(call);
    return board.cycles() - before;
  };
  const auto patch = [&](sim::Board& board) {
    std::vector<std::uint8_t> half = board.ReadMemory(ldm + 2, 2);
    half[0] = static_cast<std::uint8_t>(half[0] | 0xF8u);  // r3 to r7 join the list
    ASSERT_TRUE(board.ProgramFlash(ldm + 2, half));
  };
  sim::Board ran_old(image, options), fresh(image, options);
  ASSERT_EQ(ran_old.Run().outcome, sim::Outcome::UntilReached);
  ASSERT_EQ(fresh.Run().outcome, sim::Outcome::UntilReached);
  const std::uint64_t old_cycles = cycles_of_call(ran_old);
  patch(ran_old);
  patch(fresh);
  const std::uint64_t new_cycles = cycles_of_call(fresh);
  EXPECT_GT(new_cycles, old_cycles);
  EXPECT_EQ(cycles_of_call(ran_old), new_cycles);
}

}  // namespace
