// The real image on the simulated board: what it prints, the platform calls
// it makes, the state at main's entry after any kind of start, exceptions
// taken at chosen moments, and the clock and line it sets up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "platform/call_trace.h"
#include "platform/device/registers.h"
#include "sim_test_support.h"

namespace {

using simtest::Image;
using simtest::kExpectedOutput;
using simtest::RunImage;

constexpr std::uint32_t kStackTop = 0x20000400;

std::uint32_t Word(const std::vector<std::uint8_t>& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The static data at main's entry: local_tm all zero, _tz {-1, 21600,
// "CST", "DST"}, g_ui32Base 0, bLastWasCR 0.
void ExpectInitialStaticData(const sim::Board& board) {
  const auto data = board.ReadMemory(kStackTop, 57);
  for (std::size_t i = 0; i < 36; ++i) EXPECT_EQ(data[i], 0) << "local_tm byte " << i;
  EXPECT_EQ(data[36] | (data[37] << 8), 0xFFFF) << "_tz.daylight";
  EXPECT_EQ(Word(data, 40), 21600u) << "_tz.timezone";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[44]), 4), std::string("CST\0", 4));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&data[48]), 4), std::string("DST\0", 4));
  EXPECT_EQ(Word(data, 52), 0u) << "g_ui32Base";
  EXPECT_EQ(data[56], 0) << "bLastWasCR";
}

void ExpectMainEntryState(const simtest::Ran& run) {
  ASSERT_EQ(run.result.outcome, sim::Outcome::UntilReached) << run.result.message;
  EXPECT_EQ(run.result.where, "main");
  EXPECT_EQ(run.board->Registers().sp, kStackTop);
  EXPECT_EQ(run.board->core().cpacr() & dev::scb::kCpacrFpuFull, dev::scb::kCpacrFpuFull);
  ExpectInitialStaticData(*run.board);
}

TEST(ImageRun, PrintsExactlyThe57BytesAndParksInAbortAfterMain) {
  const auto run = RunImage(Image());
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedAfterMain) << run.result.message;
  EXPECT_EQ(run.result.symbol, "abort");
  EXPECT_EQ(run.result.active_exception, 0u);
  EXPECT_EQ(run.board->wire0(), kExpectedOutput);
}

TEST(ImageRun, PlatformCallsEqualTheHostProgramsSequence) {
  const std::string trace_file = ::testing::TempDir() + "fwsim_host_trace." + std::to_string(::getpid()) + ".txt";
  std::remove(trace_file.c_str());
  const auto host = simtest::RunCommand("FWHOST_TRACE='" + trace_file + "' '" FWCAL_HOST "'");
  ASSERT_EQ(host.status, 0);
  std::ifstream in(trace_file);
  std::vector<std::string> expected;
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  ASSERT_GT(expected.size(), 57u) << "a call for each character and the set-up before";

  const auto run = RunImage(Image());
  std::vector<std::string> seen;
  for (const trace::Call& call : run.board->calls()) seen.push_back(trace::FormatCall(call));
  EXPECT_EQ(seen, expected);

  // fwsim --trace prints the same calls, each on a line of its own; the
  // register writes between them are indented.
  const auto cli = simtest::RunCommand("'" FWSIM "' --trace '" FW_IMAGE "' 2>&1 >/dev/null");
  std::vector<std::string> traced;
  for (std::size_t at = 0, end; (end = cli.out.find('\n', at)) != std::string::npos; at = end + 1) {
    if (cli.out[at] != ' ') traced.push_back(cli.out.substr(at, end - at));
  }
  EXPECT_EQ(traced, expected);
}

class MainEntry : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(MainEntry, StackCpacrAndStaticDataFromRandomSram) {
  sim::Options options;
  options.sram_seed = GetParam();
  options.until = "main";
  const auto run = RunImage(Image(), options);
  ExpectMainEntryState(run);
}
INSTANTIATE_TEST_SUITE_P(Seeds, MainEntry, ::testing::Values(1u, 2u, 0xC0FFEEu, 0xFFFFFFFFu));

// The instruction count at which the n-th byte went out in a plain run.
std::uint64_t TimeOfByte(std::size_t n) {
  const auto run = RunImage(Image());
  return run.board->wire0_times().at(n - 1);
}

TEST(ImageRun, ResetAfterTheConsoleIsSetUpStartsAfresh) {
  const std::uint64_t reset_at = TimeOfByte(simtest::kFirstLineBytes) + 1;
  sim::Options at_main;
  at_main.reset_after = reset_at;
  at_main.until = "main";
  const auto entry = RunImage(Image(), at_main);
  EXPECT_EQ(entry.board->resets(), 1u);
  ExpectMainEntryState(entry);

  // The reset empties the transmit FIFO: of the first line, the 16
  // characters still waiting there never reach the wire, and the frame the
  // shifter had just begun is cut after a few cycles, too short for the
  // terminal to see a start bit.
  sim::Options whole;
  whole.reset_after = reset_at;
  const auto run = RunImage(Image(), whole);
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedAfterMain);
  const std::size_t on_wire = simtest::kFirstLineBytes - sim::UartTransmitter::kFifoDepth;
  EXPECT_EQ(run.board->wire0(), kExpectedOutput.substr(0, on_wire) + kExpectedOutput);
  EXPECT_EQ(run.board->received0(), kExpectedOutput.substr(0, on_wire - 1) + kExpectedOutput);
}

TEST(ImageRun, StartAtTheEntryPointWithAnArbitraryStackGivesTheSameMainEntry) {
  sim::Options options;
  options.start_at_entry = true;
  options.entry_sp = 0x20006F3C;
  options.until.emplace("main");
  const auto run = RunImage(Image(), options);
  ExpectMainEntryState(run);
  EXPECT_EQ(Image().entry() & ~1u, Image().Find("_c_int00_noargs")->address);
}

struct InjectCase {
  const char* name;
  sim::Injection::Kind kind;
  unsigned irq;
  const char* handler;
  unsigned exception;
};

void PrintTo(const InjectCase& c, std::ostream* out) { *out << c.name; }

class Inject : public ::testing::TestWithParam<InjectCase> {};

// Taken while main prints: after the first date line has gone out.
TEST_P(Inject, AfterTheFirstLineParksInItsHandlerAndPrintsNothingMore) {
  const InjectCase& c = GetParam();
  sim::Options options;
  options.inject.push_back({c.kind, c.irq, TimeOfByte(simtest::kFirstLineBytes)});
  const auto run = RunImage(Image(), options);
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedInHandler) << run.result.message;
  EXPECT_EQ(run.result.symbol, c.handler);
  EXPECT_EQ(run.result.active_exception, c.exception);
  EXPECT_EQ(run.board->wire0(), kExpectedOutput.substr(0, simtest::kFirstLineBytes));
  // What the handler, a branch to itself, would see: EXC_RETURN in LR and
  // the frame at SP of the thread code it interrupted.
  const sim::CoreRegisters regs = run.board->Registers();
  EXPECT_EQ(regs.lr, 0xFFFFFFF9u) << "taken from thread mode, main stack, basic frame";
  EXPECT_EQ(regs.xpsr & 0x1FFu, c.exception) << "IPSR";
  const auto frame = run.board->ReadMemory(regs.sp, 32);
  std::uint32_t return_address = 0, stacked_xpsr = 0;
  std::memcpy(&return_address, frame.data() + 24, 4);
  std::memcpy(&stacked_xpsr, frame.data() + 28, 4);
  EXPECT_EQ(stacked_xpsr & 0x1FFu, 0u) << "stacked xPSR: thread mode";
  EXPECT_NE(stacked_xpsr & (1u << 24), 0u) << "stacked xPSR: T";
  const sim::Symbol* at = Image().symbol_table().At(return_address);
  EXPECT_TRUE(at != nullptr && at->function) << "the return address lies in a function of the image";
  if (c.kind == sim::Injection::Kind::BusFault) {
    EXPECT_EQ(run.board->core().cfsr(), sim::core::cfsr::kImpreciseErr) << "an injected bus error is imprecise";
    EXPECT_EQ(run.board->core().hfsr(), sim::core::hfsr::kForced) << "BusFault disabled: HardFault";
  }
}

using K = sim::Injection::Kind;
INSTANTIATE_TEST_SUITE_P(Kinds, Inject,
                         ::testing::Values(InjectCase{"BusFault", K::BusFault, 0, "FaultISR", 3},
                                           InjectCase{"Nmi", K::Nmi, 0, "NmiSR", 2},
                                           InjectCase{"SysTick", K::SysTick, 0, "IntDefaultHandler", 15}),
                         [](const auto& test) { return std::string(test.param.name); });

// An injected device interrupt becomes pending, as the device's would; the
// image never enables one in the NVIC, so it stays pending and the run ends
// as it would without it.
TEST(ImageRun, AnInjectedInterruptTheImageNeverEnabledStaysPending) {
  sim::Options options;
  options.inject.push_back({K::Irq, 5, TimeOfByte(simtest::kFirstLineBytes)});
  const auto run = RunImage(Image(), options);
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedAfterMain) << run.result.message;
  EXPECT_EQ(run.board->wire0(), kExpectedOutput);
  EXPECT_TRUE(run.board->core().nvic().pending(sim::exc::kIrq0 + 5));
  EXPECT_FALSE(run.board->core().nvic().active(sim::exc::kIrq0 + 5));
}

TEST(ImageRun, BusFaultDuringTheStaticDataFillParksInFaultIsrBeforeMain) {
  sim::Board probe(Image(), {});
  probe.WatchWrites(kStackTop, kStackTop + 57);
  probe.Run();
  const auto& writes = probe.watched_writes();
  ASSERT_GE(writes.size(), 2u);
  const std::uint64_t first_fill = writes.front();
  // One store may write several words (a block of 16 bytes), so compare the
  // first write with the last.
  ASSERT_LT(first_fill, writes.back()) << "the fill takes more than one instruction";

  sim::Options options;
  options.inject.push_back({K::BusFault, 0, first_fill});
  const auto run = RunImage(Image(), options);
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedInHandler);
  EXPECT_EQ(run.result.symbol, "FaultISR");
  EXPECT_EQ(run.result.active_exception, 3u);
  EXPECT_FALSE(run.board->main_entered());
  EXPECT_EQ(run.board->wire0(), "");
}

TEST(ImageRun, ClockIs50MHzFromThePllWhichLockedBeforeItWasSelected) {
  const auto run = RunImage(Image());
  const sim::SystemClock clock = run.board->sysctl().SysClock();
  EXPECT_EQ(clock.hz, 50'000'000u);
  EXPECT_EQ(clock.source, sim::ClockSource::Pll);
  const sim::PllHistory& pll = run.board->sysctl().pll_history();
  ASSERT_TRUE(pll.locked_at.has_value());
  ASSERT_TRUE(pll.selected_at.has_value());
  EXPECT_TRUE(pll.locked_when_selected);
  EXPECT_LT(*pll.locked_at, *pll.selected_at);
}

TEST(ImageRun, Uart0Is8N1Within1PercentOf115200FromTheInternalOscillator) {
  const auto run = RunImage(Image());
  const sim::UartReport uart0 = run.board->Uarts().at(0);
  EXPECT_TRUE(uart0.enabled);
  EXPECT_EQ(uart0.line.data_bits, 8u);
  EXPECT_EQ(uart0.line.parity, 'N');
  EXPECT_EQ(uart0.line.stop_bits, 1u);
  EXPECT_EQ(uart0.line.clock, sim::BaudClock::InternalOscillator);
  EXPECT_EQ(uart0.line.clock_hz, 16'000'000u);
  EXPECT_NEAR(uart0.line.baud, 115200.0, 1152.0);
}

}  // namespace
