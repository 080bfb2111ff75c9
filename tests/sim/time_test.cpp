// Simulated time, the event scheduler and the cycle table.
#include <gtest/gtest.h>

#include <vector>

#include "sim/cycle_table.h"
#include "sim/decoder.h"
#include "sim/time.h"

namespace sim {
namespace {

// Pins down the integer picosecond time base and what builds on it: text conversion, a clock that
// turns cycles into time, a scheduler with one slot per source, and the timing the decoder
// attaches to an instruction. The clock and scheduler tests drive one object through a sequence of
// calls, so each expectation depends on the calls before it. The table tests decode raw
// instruction bytes and compare the timing with a row of expected values; no clock runs in them.
TEST(Time, ParsesTimesWithUnits) {
  const struct {
    const char* text;
    // In picoseconds, so 2.5 ms is 2'500'000'000. Text that is malformed, too fine or too large
    // yields no value rather than a rounded or clamped one.
    std::optional<Time> expected;
  } cases[] = {
      {"2.5ms", 2'500'000'000},  {"1200us", 1'200'000'000}, {"3ns", 3'000},        {"7ps", 7},
      {"1s", kSecond},           {"0.000000000001s", 1},     {"0ms", 0},           {"10.25us", 10'250'000},
      {"1.0001ps", std::nullopt},  // finer than a picosecond
      {"0.0001ns", std::nullopt},  {"12", std::nullopt},     {"ms", std::nullopt}, {".5ms", std::nullopt},
      {"1.ms", std::nullopt},    {"1.2.3ms", std::nullopt},  {"1 ms", std::nullopt}, {"-1ms", std::nullopt},
      {"1h", std::nullopt},      {"99999999s", std::nullopt},  // beyond 2^64 ps
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseTime(c.text), c.expected) << c.text;
}

// The unit is the largest in which the value reaches one: 999 ps stays in ps, 62'500 ps becomes
// 62.5 ns. Trailing zeros go but no digit is rounded away, so one picosecond over a microsecond
// still shows. Zero reaches one in no unit and is given in seconds.
TEST(Time, FormatsWithTheLargestFittingUnit) {
  EXPECT_EQ(FormatTime(0), "0 s");
  EXPECT_EQ(FormatTime(62'500), "62.5 ns");
  EXPECT_EQ(FormatTime(4'953'125'000), "4.953125 ms");
  EXPECT_EQ(FormatTime(2 * kSecond), "2 s");
  EXPECT_EQ(FormatTime(999), "999 ps");
  EXPECT_EQ(FormatTime(kMicrosecond + 1), "1.000001 us");
}

TEST(CoreClock, AdvancesByCyclesAtTheSelectedFrequency) {
  CoreClock clock(16'000'000);
  clock.AddCycles(16);
  EXPECT_EQ(clock.Now(), kMicrosecond);
  // A new frequency prices only the cycles added after it: 16 at 62'500 ps made the first
  // microsecond, 50 at 20'000 ps make the second.
  clock.SetFrequency(50'000'000);
  clock.AddCycles(50);
  EXPECT_EQ(clock.Now(), 2 * kMicrosecond);
  EXPECT_EQ(clock.total_cycles(), 66u);
}

TEST(CoreClock, KeepsExactTimeAtAFrequencyThatDoesNotDivideASecond) {
  CoreClock clock(3'000'000);  // 333,333.3 ps a cycle
  // One cycle per call, so that a rounding error in each call would add up: cutting every cycle to
  // 333'333 ps would end a whole microsecond short.
  for (int i = 0; i < 3'000'000; ++i) clock.AddCycles(1);
  EXPECT_EQ(clock.Now(), kSecond);  // no rounding error adds up
  // Rounds up to whole cycles: a target 1 ps ahead still costs one, a microsecond exactly three,
  // and the present time none.
  EXPECT_EQ(clock.CyclesUntil(kSecond + 1), 1u);
  EXPECT_EQ(clock.CyclesUntil(kSecond + kMicrosecond), 3u);
  EXPECT_EQ(clock.CyclesUntil(kSecond), 0u);
}

TEST(CoreClock, WaitsWithoutCyclesAndStopsWithoutAClock) {
  CoreClock clock(16'000'000);
  clock.AddCycles(1);
  // The argument is an absolute time, and the wait adds nothing to the cycle count.
  clock.WaitUntil(kMillisecond);
  EXPECT_EQ(clock.Now(), kMillisecond);
  clock.AddCycles(2);
  EXPECT_EQ(clock.Now(), kMillisecond + 125'000);
  // At frequency 0 cycles are still counted but take no time, hence 1 + 2 + 1000 = 1003 in total
  // below.
  clock.SetFrequency(0);
  clock.AddCycles(1000);
  EXPECT_EQ(clock.Now(), kMillisecond + 125'000);
  EXPECT_EQ(clock.total_cycles(), 1003u);
}

TEST(Scheduler, GivesTheEarliestEventAndTiesToTheFirstSource) {
  Scheduler s;
  EXPECT_EQ(s.Earliest().at, kNever);
  s.Schedule(EventSource::Uart0, 500);
  s.Schedule(EventSource::SysTick, 300);
  // Ties with Uart0 although it is scheduled later, so its win below shows that a tie goes by
  // source and not by the order of the calls.
  s.Schedule(EventSource::SysCtl, 500);
  EXPECT_EQ(s.Earliest().source, EventSource::SysTick);
  // If the old entry at 300 survived, SysTick would still be the earliest.
  s.Schedule(EventSource::SysTick, 900);  // rescheduling replaces
  EXPECT_EQ(s.Earliest().source, EventSource::SysCtl);
  EXPECT_EQ(s.Earliest().at, 500u);
  s.Cancel(EventSource::SysCtl);
  EXPECT_EQ(s.Earliest().source, EventSource::Uart0);
}

// Encodings from arm-none-eabi-as -mcpu=cortex-m4 -mfpu=fpv4-sp-d16.
TEST(CycleTable, CostsEachInstructionClass) {
  const struct {
    // In memory order, each halfword low byte first: 0x01, 0xeb is the halfword 0xEB01. The text
    // beside it only labels failures.
    std::vector<std::uint8_t> bytes;
    const char* text;
    // Excludes the refill after a taken branch: pop {r4, pc} is 1 + 2 registers = 3. The isb row
    // includes a refill, though it is no branch.
    unsigned cycles;
    bool can_branch;
  } cases[] = {
      {{0x08, 0x44}, "add r0, r1", 1, false},
      {{0x01, 0xeb, 0x02, 0x00}, "add.w r0, r1, r2", 1, false},
      {{0x78, 0x44}, "add r0, pc", 1, false},
      {{0xa2, 0xfb, 0x03, 0x01}, "umull r0, r1, r2, r3", 1, false},
      {{0x01, 0xfb, 0x02, 0x30}, "mla r0, r1, r2, r3", 2, false},
      {{0xb1, 0xfb, 0xf2, 0xf0}, "udiv r0, r1, r2", kDivideCycles, false},
      {{0x08, 0x68}, "ldr r0, [r1]", 2, false},
      {{0x51, 0xf8, 0x04, 0x0f}, "ldr.w r0, [r1, #4]!", 2, false},
      {{0xd2, 0xe9, 0x00, 0x01}, "ldrd r0, r1, [r2]", 3, false},
      {{0x0e, 0xc8}, "ldmia r0!, {r1, r2, r3}", 4, false},
      {{0xf0, 0xb5}, "push {r4-r7, lr}", 6, false},
      {{0x10, 0xbd}, "pop {r4, pc}", 3, true},
      {{0x5d, 0xf8, 0x04, 0xfb}, "ldr.w pc, [sp], #4", 2, true},
      {{0xf7, 0x46}, "mov pc, lr", 1, true},
      {{0x70, 0x47}, "bx lr", 1, true},
      {{0xfe, 0xd0}, "beq .", 1, true},
      {{0xd0, 0xe8, 0x01, 0xf0}, "tbb [r0, r1]", 2, true},
      {{0xbf, 0xf3, 0x6f, 0x8f}, "isb", 1 + kPipelineRefill, false},
      {{0xbf, 0xf3, 0x4f, 0x8f}, "dsb", 1, false},
      {{0xef, 0xf3, 0x10, 0x80}, "mrs r0, primask", 2, false},
      {{0x2d, 0xed, 0x04, 0x8b}, "vpush {d8-d9}", 5, false},
      {{0x80, 0xee, 0x81, 0x0a}, "vdiv.f32 s0, s1, s2", 14, false},
      {{0x00, 0xee, 0x81, 0x0a}, "vmla.f32 s0, s1, s2", 3, false},
  };
  Decoder decoder;
  for (const auto& c : cases) {
    const DecodedInstruction d = decoder.Decode(0x1000, c.bytes.data(), c.bytes.size());
    // Stops the whole test at the first unknown encoding, since an unknown instruction also
    // carries timing values that would mislead the checks below.
    ASSERT_TRUE(d.facts.known) << c.text;
    const InsnTiming* t = &d.timing;
    EXPECT_EQ(t->cycles, c.cycles) << c.text;
    EXPECT_EQ(t->can_branch, c.can_branch) << c.text;
    EXPECT_EQ(t->size, c.bytes.size()) << c.text;
    EXPECT_FALSE(t->is_it) << c.text;
  }
}

// What the two rules that look at the instruction before read of each:
// the registers a single load loads and those a single load's or store's
// address uses (pipelining), and which branches are taken when they run.
TEST(CycleTable, TellsWhatPipelinesAndWhichBranchesAreTakenWhenTheyRun) {
  // One bit per register number, so sets combine with | and r4 | r5 is 0x30.
  constexpr std::uint16_t r0 = 1 << 0, r1 = 1 << 1, r2 = 1 << 2, r3 = 1 << 3, r4 = 1 << 4, r5 = 1 << 5,
                          pc = 1 << 15;
  const struct {
    std::vector<std::uint8_t> bytes;
    const char* text;
    // A result of 0 means no register that a following access could depend on; ldrd and a load
    // into pc report 0 too. The address is kNoPipelining for whatever is not a single
    // core-register load or store.
    std::uint16_t result, address;
    bool taken;
    // The condition code (eq 0, ne 1) of a conditional branch whose target is the next
    // instruction, otherwise -1. There the next pc is the same whether it is taken or not, so only
    // the condition can tell.
    int condition_to_next;
  } cases[] = {
      {{0x08, 0x68}, "ldr r0, [r1]", r0, r1, false, -1},
      {{0x51, 0xf8, 0x04, 0x0f}, "ldr.w r0, [r1, #4]!: the base written back is no result", r0, r1, false, -1},
      {{0x01, 0x48}, "ldr r0, [pc, #4]", r0, pc, false, -1},
      {{0x63, 0x5f}, "ldrsh r3, [r4, r5]", r3, r4 | r5, false, -1},
      {{0x48, 0x60}, "str r0, [r1, #4]: nothing pipelines after it", 0, r1, false, -1},
      {{0x50, 0xe8, 0x00, 0x1f}, "ldrex r1, [r0]", r1, r0, false, -1},
      {{0x40, 0xe8, 0x00, 0x12}, "strex r2, r1, [r0]", 0, r0, false, -1},
      {{0xd2, 0xe9, 0x00, 0x01}, "ldrd r0, r1, [r2]", 0, kNoPipelining, false, -1},
      {{0x90, 0xed, 0x00, 0x0a}, "vldr s0, [r0]", 0, kNoPipelining, false, -1},
      {{0x10, 0xbd}, "pop {r4, pc}", 0, kNoPipelining, true, -1},
      {{0x5d, 0xf8, 0x04, 0xfb}, "ldr.w pc, [sp], #4", 0, kNoPipelining, true, -1},
      {{0xff, 0xe7}, "b to the next instruction", 0, kNoPipelining, true, -1},
      {{0xff, 0xd0}, "beq to the next instruction", 0, kNoPipelining, false, 0},
      {{0x40, 0xf0, 0x00, 0x80}, "bne.w to the next instruction", 0, kNoPipelining, false, 1},
      {{0xfb, 0xd0}, "beq back: the next pc tells", 0, kNoPipelining, false, -1},
      {{0x00, 0xb1}, "cbz r0 over one", 0, kNoPipelining, false, -1},
      {{0x70, 0x47}, "bx lr", 0, kNoPipelining, true, -1},
      {{0xf7, 0x46}, "mov pc, lr", 0, kNoPipelining, true, -1},
      {{0xd0, 0xe8, 0x01, 0xf0}, "tbb [r0, r1]", 0, kNoPipelining, true, -1},
      {{0x08, 0x44}, "add r0, r1", 0, kNoPipelining, false, -1},
  };
  Decoder decoder;
  for (const auto& c : cases) {
    const InsnTiming t = decoder.Decode(0x1000, c.bytes.data(), c.bytes.size()).timing;
    EXPECT_EQ(t.result, c.result) << c.text;
    EXPECT_EQ(t.address, c.address) << c.text;
    EXPECT_EQ(t.taken, c.taken) << c.text;
    EXPECT_EQ(t.condition_to_next, c.condition_to_next) << c.text;
  }
  // The rule itself: after ldr r0, [r1], a load from [r1] pipelines and one from [r0] does not.
  const std::uint8_t ldr[] = {0x08, 0x68};
  const InsnTiming load = decoder.Decode(0x1000, ldr, sizeof ldr).timing;
  EXPECT_TRUE(Pipelines(load, r1));
  // One shared register is enough: r2 is free, but r0 is still being loaded.
  EXPECT_FALSE(Pipelines(load, r0 | r2));
  EXPECT_FALSE(Pipelines(load, kNoPipelining));
}

TEST(CycleTable, KnowsHowManyInstructionsAnItBlockCovers) {
  Decoder decoder;
  const auto timing = [&](const std::uint8_t* code) { return decoder.Decode(0, code, 2).timing; };
  // The lowest set bit of the low four gives the count: 0xc has it at bit 2, so 4 - 2 = 2
  // instructions; 0xf gives 4 and 0x8 gives 1.
  const std::uint8_t ite_eq[] = {0x0c, 0xbf};    // ite eq
  const std::uint8_t itttt_ne[] = {0x1f, 0xbf};  // itttt ne
  const std::uint8_t it_eq[] = {0x08, 0xbf};     // it eq
  EXPECT_EQ(timing(ite_eq).it_count, 2u);
  EXPECT_EQ(timing(itttt_ne).it_count, 4u);
  const InsnTiming it = timing(it_eq);
  EXPECT_TRUE(it.is_it);
  EXPECT_EQ(it.it_count, 1u);
  EXPECT_EQ(it.cycles, 1u);
  // An undefined encoding still gets a cost of 1 and its size; only facts.known tells it from a
  // real instruction.
  const std::uint8_t undefined[] = {0xff, 0xff, 0xff, 0xff};
  const DecodedInstruction none = decoder.Decode(0, undefined, 4);
  EXPECT_FALSE(none.facts.known);
  EXPECT_EQ(none.timing.cycles, 1u);
  EXPECT_EQ(none.timing.size, 4u);
}

}  // namespace
}  // namespace sim
