// The scheduler fixtures (sim/fixtures/rtos): the core used as firmware
// uses it, with threads on the process stack, SysTick, PendSV, BASEPRI,
// lazy FP stacking and wfi, or an interrupt-driven main. Each image leaves
// its record (record.h) and stops at FixtureDone.
//
// Evidence: QEMU's mps2-an386 (a Cortex-M4F with its NVIC and SysTick) runs
// each image under its gdbstub with -icount, so its run is the same every
// time; its record is checked against the values the fixture's design
// gives, stated below with their reasons. The board then runs the same
// image and must leave the same record, byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "sim/fixtures/rtos/record.h"
#include "sim/profile.h"
#include "sim_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string ImagePath(const std::string& name) { return simtest::Fixture("rtos/" + name); }

const sim::ElfImage& Image(const std::string& name) {
  static std::map<std::string, sim::ElfImage> images;
  auto it = images.find(name);
  if (it == images.end()) it = images.emplace(name, sim::ElfImage::Load(ImagePath(name))).first;
  return it->second;
}

template <typename Record>
Record As(const Bytes& bytes) {
  Record r{};
  if (bytes.size() == sizeof r) std::memcpy(&r, bytes.data(), sizeof r);
  return r;
}

// ---- QEMU ----------------------------------------------------------------------------
// -icount shift=4: every instruction takes 16 ns of virtual time, so the
// ticks (SysTick counts the 25 MHz core clock there) fall at the same
// instruction in every run; sleep=off lets wfi skip ahead to the next tick
// at once. gdb stops at FixtureDone (or FixtureFault) and dumps the record.

struct QemuRun {
  bool reached_done = false;
  Bytes record;
  std::string log;
};

QemuRun RunOnQemu(const std::string& name, std::size_t record_bytes) {
  const std::string elf = ImagePath(name);
  const std::string dump = testing::TempDir() + "rtos_" + name + "_" + std::to_string(getpid()) + ".bin";
  const std::string qemu =
      "qemu-system-arm -M mps2-an386 -display none -monitor none -serial none"
      " -icount shift=4,align=off,sleep=off";
  const std::string command =
      "timeout -s KILL 60 gdb-multiarch -nx -batch -q " + elf + " -ex 'set pagination off'" +
      " -ex 'target remote | exec " + qemu + " -S -gdb stdio -kernel " + elf + " 2>/dev/null'" +
      " -ex 'break FixtureDone' -ex 'break FixtureFault' -ex 'continue'" +
      " -ex 'dump binary memory " + dump + " (char*)&rtos_record (char*)&rtos_record+" +
      std::to_string(record_bytes) + "' -ex kill 2>&1";
  QemuRun r;
  r.log = simtest::RunCommand(command).out;
  r.reached_done = r.log.find("Breakpoint 1, FixtureDone") != std::string::npos;
  std::ifstream in(dump, std::ios::binary);
  r.record.assign(std::istreambuf_iterator<char>(in), {});
  std::remove(dump.c_str());
  return r;
}

// One QEMU run per image for the whole test program.
const QemuRun& Qemu(const std::string& name, std::size_t record_bytes) {
  static std::map<std::string, QemuRun> runs;
  auto it = runs.find(name);
  if (it == runs.end()) it = runs.emplace(name, RunOnQemu(name, record_bytes)).first;
  return it->second;
}

// Whether QEMU runs here; if not, why.
std::string QemuUnavailable() {
#ifndef FW_QEMU_SECOND_OPINION
  return "the QEMU runs are in the normal build only";
#else
  if (simtest::RunCommand("command -v qemu-system-arm gdb-multiarch >/dev/null && echo yes").out.empty())
    return "qemu-system-arm or gdb-multiarch missing (scripts/deps.sh installs them)";
  return {};
#endif
}

// ---- The board -------------------------------------------------------------------------

struct BoardRun {
  simtest::Ran ran;
  Bytes record;
};

BoardRun RunOnBoard(const std::string& name, std::size_t record_bytes) {
  const sim::ElfImage& image = Image(name);
  sim::Options options;
  options.max_instructions = 5'000'000;  // the longest, tick_spin, needs about 400,000
  BoardRun b{simtest::RunImage(image, options), {}};
  const auto address = image.symbol_table().Address("rtos_record");
  if (address) b.record = b.ran.board->ReadMemory(*address, static_cast<std::uint32_t>(record_bytes));
  return b;
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// ---- The scheduler ---------------------------------------------------------------------
using rtos::kConsumer, rtos::kIdle, rtos::kProducer, rtos::kSeries, rtos::kStopTick;

// The switches kernel.cpp's rule gives: the highest-priority ready thread
// runs; among equals (the producer and the series thread, priority 1) the
// first after the running thread in id order.
std::vector<std::uint8_t> ExpectedSequence() {
  // All ready at the start, idle running: the consumer outranks the rest
  // and blocks on the empty queue. The series thread comes after it in id
  // order, adds its first term and switches amid FP work: to the producer,
  // next in turn, which sleeps one tick; back to the series thread, which
  // sleeps two ticks; idle.
  std::vector<std::uint8_t> s = {kConsumer, kSeries, kProducer, kSeries, kIdle};
  for (unsigned tick = 1; tick <= kStopTick; ++tick) {
    // The tick wakes the producer, whose send readies the consumer: it
    // outranks the producer and takes the value at once, then blocks.
    s.insert(s.end(), {kProducer, kConsumer});
    if (tick % 2 == 1) {
      s.insert(s.end(), {kProducer, kIdle});  // the producer returns from its send and sleeps; idle
      continue;
    }
    // Every second tick the series thread woke too; after the consumer it
    // comes before the producer, the next in id order. Its switch amid FP
    // work lets the producer finish its send and sleep; then it sleeps too.
    s.insert(s.end(), {kSeries, kProducer, kSeries, kIdle});
  }
  return s;
}

void ExpectSchedulerRecord(const Bytes& bytes) {
  ASSERT_EQ(bytes.size(), sizeof(rtos::SchedulerRecord));
  const auto r = As<rtos::SchedulerRecord>(bytes);

  EXPECT_EQ(Hex(r.done), Hex(rtos::kDone)) << "the idle thread stopped the run as planned";
  EXPECT_EQ(r.ticks, kStopTick) << "idle stops once the work of tick 50 is done, before tick 51";
  EXPECT_EQ(r.late_ticks, 0u) << "each tick's work ends long before the next tick, so every tick finds idle "
                                 "running and the record does not depend on the tick's length";

  const std::vector<std::uint8_t> sequence = ExpectedSequence();
  ASSERT_EQ(sequence.size(), 255u);  // 5 at the start, 4 on each odd tick, 6 on each even one
  EXPECT_EQ(r.switches, sequence.size());
  const std::vector<std::uint8_t> logged(std::begin(r.sequence), std::end(r.sequence));
  std::vector<std::uint8_t> expected = sequence;
  expected.resize(rtos::kSwitchLogSize, 0);  // the rest of the log stays as the reset zeroed it
  EXPECT_EQ(logged, expected);

  // The consumer and the series thread begin by saving s16 and s17 (vpush),
  // an FP instruction, so from their first switch on the core stacks their
  // extended frame and the switch saves s16-s31: every switch away from them.
  unsigned fp = 0;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const unsigned from = i == 0 ? kIdle : sequence[i - 1];
    fp += from == kConsumer || from == kSeries;
  }
  EXPECT_EQ(fp, 103u);  // the consumer's 51 (the start and each tick), the series thread's 2 x 26
  EXPECT_EQ(r.fp_switches, fp);
  EXPECT_EQ(r.fp_kept, 26u) << "each of the series thread's 26 switches amid FP work gave s0-s15 and FPSCR back";

  // The producer sends 1, 2, ..., 50, one a tick; the consumer takes them in order.
  std::uint32_t checksum = 0;
  float harmonic = 0.0f;
  for (std::uint32_t v = 1; v <= kStopTick; ++v) {
    checksum = checksum * 31 + v;
    harmonic += 1.0f / static_cast<float>(v);
  }
  EXPECT_EQ(r.received, kStopTick);
  EXPECT_EQ(Hex(r.checksum), Hex(checksum));
  // Both floats computed here in float, one IEEE single operation at a
  // time as the core does them (round to nearest: FPDSCR and FPSCR at reset).
  EXPECT_EQ(Hex(r.harmonic), Hex(std::bit_cast<std::uint32_t>(harmonic))) << "the sum of 1/v, v = 1..50";
  float series = 0.0f;
  for (std::uint32_t k = 0; k <= kStopTick / 2; ++k) {  // the start and the 25 even ticks
    const float term = 4.0f / static_cast<float>(2 * k + 1);
    series = k % 2 == 0 ? series + term : series - term;
  }
  EXPECT_EQ(Hex(r.series), Hex(std::bit_cast<std::uint32_t>(series))) << "26 terms of 4 (1 - 1/3 + 1/5 ...)";
}

// ---- The tick counter --------------------------------------------------------------------

// The halfword of the image's flash at `address`.
std::uint16_t Halfword(const sim::ElfImage& image, std::uint32_t address) {
  for (const sim::Segment& s : image.segments())
    if (address >= s.paddr && address + 2 <= s.paddr + s.bytes.size())
      return static_cast<std::uint16_t>(s.bytes[address - s.paddr] | s.bytes[address - s.paddr + 1] << 8);
  return 0;
}

struct Loop {
  const char* what;           // what main does between ticks
  std::uint16_t branch;       // the encoding of the loop's branch
};

void ExpectTickRecord(const std::string& name, const Loop& loop, const Bytes& bytes) {
  ASSERT_EQ(bytes.size(), sizeof(rtos::TickRecord));
  const auto r = As<rtos::TickRecord>(bytes);
  EXPECT_EQ(Hex(r.done), Hex(rtos::kDone));
  EXPECT_EQ(r.ticks, rtos::kTickStop) << "the handler stops at this tick, while main " << loop.what;
  EXPECT_EQ(Hex(r.exc_return), Hex(0xFFFFFFF9)) << "from thread mode on the main stack, basic frame: no FP in main";
  // main's loop is its last instruction, a branch: to itself in tick_spin;
  // back to wfi in tick_wfi, where the tick returns to after wfi.
  const sim::Symbol* main = Image(name).Find("FixtureMain");
  ASSERT_NE(main, nullptr);
  const std::uint32_t branch = main->address + main->size - 2;
  EXPECT_EQ(Hex(r.stacked_pc), Hex(branch)) << "the stacked return address: main's loop";
  EXPECT_EQ(Halfword(Image(name), branch), loop.branch) << "main " << loop.what;
  EXPECT_EQ(Hex(r.stacked_xpsr & 0x0FFFFFFF), Hex(0x01000000)) << "Thumb, thread mode, no IT state (flags aside)";
}

// ---- The images, on QEMU and on the board ----------------------------------------------------

struct Fixture {
  const char* name;
  std::size_t record_bytes;
  Loop loop = {};  // tick counters only
};

void PrintTo(const Fixture& f, std::ostream* out) { *out << f.name; }

const Fixture kScheduler = {"scheduler", sizeof(rtos::SchedulerRecord)};
const Fixture kTickSpin = {"tick_spin", sizeof(rtos::TickRecord), {"branches to itself", 0xE7FE}};  // b .
const Fixture kTickWfi = {"tick_wfi", sizeof(rtos::TickRecord), {"sleeps in wfi", 0xE7FD}};  // b.n to the wfi before

void ExpectRecord(const Fixture& f, const Bytes& bytes) {
  if (f.record_bytes == sizeof(rtos::SchedulerRecord))
    ExpectSchedulerRecord(bytes);
  else
    ExpectTickRecord(f.name, f.loop, bytes);
}

class OnQemu : public ::testing::TestWithParam<Fixture> {};

TEST_P(OnQemu, RecordFollowsFromTheDesign) {
  if (const std::string why = QemuUnavailable(); !why.empty()) GTEST_SKIP() << why;
  const Fixture& f = GetParam();
  const QemuRun& run = Qemu(f.name, f.record_bytes);
  ASSERT_TRUE(run.reached_done) << run.log;
  ExpectRecord(f, run.record);
}

INSTANTIATE_TEST_SUITE_P(Rtos, OnQemu, ::testing::Values(kScheduler, kTickSpin, kTickWfi),
                         [](const auto& p) { return std::string(p.param.name); });

// The board stops where QEMU does, with the record the design gives (in
// every build), and QEMU's record byte for byte (where QEMU runs).
class OnBoard : public ::testing::TestWithParam<Fixture> {};

TEST_P(OnBoard, SameRecordAsOnQemu) {
  const Fixture& f = GetParam();
  const BoardRun board = RunOnBoard(f.name, f.record_bytes);
  const sim::Result& result = board.ran.result;
  EXPECT_EQ(result.symbol, "FixtureDone") << sim::Describe(result.outcome) << " at " << result.where << " after "
                                          << result.instructions << " instructions";
  ExpectRecord(f, board.record);
  if (const std::string why = QemuUnavailable(); !why.empty()) {
    SUCCEED() << "the design's values only, not compared with QEMU: " << why;
    return;
  }
  const QemuRun& qemu = Qemu(f.name, f.record_bytes);
  ASSERT_TRUE(qemu.reached_done) << qemu.log;
  ASSERT_EQ(board.record.size(), qemu.record.size());
  for (std::size_t i = 0; i + 4 <= qemu.record.size(); i += 4) {
    std::uint32_t b = 0, q = 0;
    std::memcpy(&b, board.record.data() + i, 4);
    std::memcpy(&q, qemu.record.data() + i, 4);
    EXPECT_EQ(Hex(b), Hex(q)) << f.name << ": record byte " << i;
  }
}

// tick_spin idles in a branch to itself with SysTick armed: the board runs on there.
INSTANTIATE_TEST_SUITE_P(Rtos, OnBoard, ::testing::Values(kScheduler, kTickWfi, kTickSpin),
                         [](const auto& p) { return std::string(p.param.name); });

// The build with UART0 output (the board's alone) runs as the plain image
// does, then prints its record.
TEST(RtosOnBoard, UartBuildPrintsItsRecord) {
  const BoardRun plain = RunOnBoard("scheduler", sizeof(rtos::SchedulerRecord));
  const BoardRun board = RunOnBoard("scheduler_uart", sizeof(rtos::SchedulerRecord));
  EXPECT_EQ(board.ran.result.symbol, "FixtureDone") << board.ran.result.where;
  EXPECT_EQ(board.record, plain.record) << "the plain image's record";

  const auto r = As<rtos::SchedulerRecord>(board.record);
  char words[160];
  std::snprintf(words, sizeof words,
                "ticks %u switches %u fp %u late %u\r\n"
                "received %u checksum 0x%08x harmonic 0x%08x series 0x%08x kept %u\r\n",
                r.ticks, r.switches, r.fp_switches, r.late_ticks, r.received, r.checksum, r.harmonic, r.series,
                r.fp_kept);
  std::string text = std::string(words) + "sequence ";
  for (unsigned i = 0; i < r.switches && i < rtos::kSwitchLogSize; ++i) text += static_cast<char>('0' + r.sequence[i]);
  text += "\r\n";
  EXPECT_EQ(board.ran.board->wire0(), text);
}

}  // namespace

namespace {

// The spinning main's idle loop runs on through thousands of rounds counted
// at once; the profile gives them to the loop, so its total is the run's.
TEST(RtosProfile, CountsTheIdleLoopsRoundsAsTheRunDoes) {
  const sim::ElfImage& image = Image("tick_spin");
  sim::Board board(image, sim::Options{});
  sim::Profiler profiler(board.engine(), image, [&board](std::uint32_t pc) { return board.InstructionsBefore(pc); });
  const sim::Result result = board.Run();
  ASSERT_GT(result.instructions, 100'000u);  // 50 ticks of 16,000 cycles, mostly in the loop
  EXPECT_EQ(profiler.total(), result.instructions);
  std::uint64_t self = 0;
  for (const sim::Profiler::Row& r : profiler.Rows())
    if (r.function == "FixtureMain") self = r.self;
  EXPECT_GT(self, result.instructions / 2);
}

}  // namespace
