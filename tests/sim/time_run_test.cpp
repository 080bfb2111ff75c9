// Simulated time on the board: the clock tree, the UART on the wire and
// what a terminal on that wire receives. Assertions are on simulated time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <vector>

#include "platform/device/registers.h"
#include "sim/cli/exit_codes.h"
#include "sim/cycle_table.h"
#include "sim/fixtures/results.h"
#include "fwsim_spawn.h"
#include "sim_test_support.h"

namespace {

using simtest::kExpectedOutput;
using simtest::RunImage;

const sim::ElfImage& FixtureImage(const std::string& name) {
  static std::map<std::string, std::unique_ptr<sim::ElfImage>> images;
  auto& image = images[name];
  if (!image) image = std::make_unique<sim::ElfImage>(sim::ElfImage::Load(simtest::Fixture(name)));
  return *image;
}

using fixture::kResults;

// Word n of a fixture's results, assembled byte by byte (little-endian).
std::uint32_t ResultWord(const sim::Board& board, unsigned n) {
  const auto bytes = board.ReadMemory(kResults + 4 * n, 4);
  std::uint32_t w = 0;
  for (unsigned i = 4; i-- > 0;) w = (w << 8) | bytes[i];
  return w;
}

// The bit time the divisors give the UART's clock, in picoseconds.
double BitTime(const sim::Uart& uart, std::uint32_t clock_hz) {
  const double divisor = uart.ibrd() + uart.fbrd() / 64.0;
  return 16.0 * divisor / clock_hz * 1e12;
}

TEST(SimulatedTime, The57BytesTake570BitTimesOnTheWire) {
  const auto run = RunImage(simtest::Image());
  const sim::WireReport& w = run.board->wire_report();
  ASSERT_TRUE(w.first_start && w.last_stop);
  const double bits = 570 * BitTime(run.board->uart(0), dev::sysctl::kPioscHz);
  EXPECT_NEAR(static_cast<double>(*w.last_stop - *w.first_start), bits, bits * 0.001);
  EXPECT_EQ(w.frames, 57u);
  EXPECT_EQ(run.board->received0(), kExpectedOutput);
  EXPECT_EQ(run.board->terminal0().framing_errors(), 0u);
  // The core parks while the FIFO still holds the end of the second line;
  // the wire is busy almost all the time from the first start bit.
  EXPECT_LT(run.result.time, *w.last_stop);
  EXPECT_GT(static_cast<double>(w.busy), 0.999 * static_cast<double>(*w.last_stop - *w.first_start));
}

TEST(SimulatedTime, CharacterPutWaitsForTheWireNotForInstructions) {
  // Each character after the first 17 waits a frame in the ROM's put; the
  // instruction count is that of the run without waiting.
  const auto run = RunImage(simtest::Image());
  const sim::WireReport& w = run.board->wire_report();
  EXPECT_LT(w.core_running, run.result.time / 2);
  EXPECT_EQ(run.board->wire0_times().size(), 57u);
}

// The clock set-up polls the PLL's lock bit for as long as the lock takes,
// at the clock it runs on meanwhile: the 16 MHz crystal through the system
// divider of 4, the PLL still bypassed.
TEST(SimulatedTime, PllWaitFollowsTheLockTime) {
  constexpr std::uint32_t kWaitHz = 16'000'000 / 4;
  std::vector<std::uint64_t> instructions, cycles;
  for (const sim::Time lock : {250 * sim::kMicrosecond, 500 * sim::kMicrosecond, 1000 * sim::kMicrosecond}) {
    sim::Options options;
    options.clock_timing.pll_lock = lock;
    const auto run = RunImage(simtest::Image(), options);
    EXPECT_EQ(run.board->received0(), kExpectedOutput);
    const sim::PllHistory& pll = run.board->sysctl().pll_history();
    ASSERT_TRUE(pll.powered_at && pll.locked_at && pll.selected_at);
    EXPECT_TRUE(pll.locked_when_selected);
    EXPECT_EQ(*pll.locked_at - *pll.powered_at, lock);
    // Selected within a poll and the last steps of the set-up.
    EXPECT_GE(*pll.selected_at, *pll.locked_at);
    EXPECT_LT(*pll.selected_at - *pll.locked_at, sim::Periods(32, kWaitHz));
    instructions.push_back(run.result.instructions);
    cycles.push_back(run.board->cycles());
  }
  // 250 us more of lock time are 1000 cycles more at the wait's clock, to a poll.
  EXPECT_NEAR(static_cast<double>(cycles[1] - cycles[0]), static_cast<double>(sim::PeriodsIn(250 * sim::kMicrosecond, kWaitHz)), 8.0);
  // Twice the lock time, twice the polls: the counts grow in proportion.
  const auto step1 = static_cast<std::int64_t>(instructions[1] - instructions[0]);
  const auto step2 = static_cast<std::int64_t>(instructions[2] - instructions[1]);
  EXPECT_GT(step1, 0);
  EXPECT_NEAR(static_cast<double>(step2), 2.0 * static_cast<double>(step1), 12.0);
}

// The board charges each instruction its cycles from the table, the
// refill after a taken branch, a cycle for each instruction an IT block
// skips, a cycle less for a load pipelined after a load, and exception
// entry, return and tail-chaining; DWT's counter shows them. Every result
// includes the second counter read, a load, pipelined after the first
// read when the sequence is empty and after a sequence's last load.
TEST(CycleModel, DwtCountsTheTableCyclesOfEachSequence) {
  using sim::BaseCycles;
  using C = sim::InsnClass;
  constexpr unsigned kRead = BaseCycles(C::LoadStore), kOne = BaseCycles(C::Single);
  constexpr unsigned kPipelined = BaseCycles(C::LoadStore) - sim::kPipelinedLoadStore;
  constexpr unsigned kTaken = BaseCycles(C::Branch) + sim::kPipelineRefill;
  const struct {
    unsigned cycles;
    const char* sequence;
  } cases[] = {
      {kPipelined, "nothing"},
      {kRead + 4 * kOne, "four nops"},
      {kPipelined + 2 * kPipelined, "two 16-bit loads, after the first read"},
      {kRead + kTaken, "b over a nop"},
      {kRead + kOne + BaseCycles(C::Branch), "cmp; bne, not taken"},
      {kRead + 3 * kOne + sim::kSkippedInItBlock, "cmp; ite eq; moveq; movne skipped"},
      {kRead + 2 * kOne + 2 * sim::kSkippedInItBlock, "cmp; itt ne; both skipped"},
      {kRead + 2 * BaseCycles(C::LoadStoreMultiple, 4), "push and pop of four registers"},
      {kRead + 2 * kTaken, "bl; bx lr"},
      {kRead + kOne + sim::kDivideCycles, "movs; udiv"},
      {kRead + kOne + BaseCycles(C::LoadStoreMultiple, 3), "mov; ldm of three registers"},
      {kRead + BaseCycles(C::MultiplyAccumulate), "mla"},
      {kRead + kOne + sim::kExceptionEntryCycles + BaseCycles(C::LoadStore) + BaseCycles(C::Branch) +
           sim::kExceptionReturnCycles,
       "svc; the handler's str and bx lr; the return"},
      {kRead + kOne + sim::kExceptionEntryCycles + BaseCycles(C::LoadStore) + BaseCycles(C::Branch) +
           sim::kTailChainCycles + BaseCycles(C::Branch) + sim::kExceptionReturnCycles,
       "svc; the handler pends PendSV; tail-chained into its bx lr; the return"},
  };
  const auto run = RunImage(FixtureImage("cycle_sequences"));
  ASSERT_EQ(run.result.outcome, sim::Outcome::ParkedElsewhere);
  for (unsigned i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(ResultWord(*run.board, i), cases[i].cycles) << i << ": " << cases[i].sequence;
}

// SysTick counts the core's cycles at 16 MHz: a reload of 15999 wraps every
// millisecond of simulated time.
TEST(SysTick, InterruptsAMillisecondAfterItsEnable) {
  const auto run = RunImage(FixtureImage("systick_interrupt"));
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedInHandler);
  EXPECT_EQ(run.result.active_exception, 15u);
  // The enable comes a few instructions after reset.
  EXPECT_GE(run.result.time, sim::kMillisecond);
  EXPECT_LT(run.result.time, sim::kMillisecond + 5 * sim::kMicrosecond);
}

TEST(SysTick, CountsTheCoreClockThroughThreeWraps) {
  const auto run = RunImage(FixtureImage("systick_countflag"));
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedElsewhere);
  EXPECT_GE(run.result.time, 3 * sim::kMillisecond);
  EXPECT_LT(run.result.time, 3 * sim::kMillisecond + 5 * sim::kMicrosecond);
  // Read a poll after the third wrap: a few cycles below the reload value.
  const std::uint32_t cvr = ResultWord(*run.board, 0);
  EXPECT_LE(cvr, 15999u);
  EXPECT_GT(cvr, 15999u - 40);
}

TEST(UartFifo, WritesWithoutPollingLoseWhatTheFifoCannotHold) {
  const auto run = RunImage(FixtureImage("uart_no_polling"));
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedElsewhere);
  // The shifter takes "0", the FIFO "1" to "G"; "H", "I" and "J" are lost.
  EXPECT_EQ(run.board->wire0(), "0123456789ABCDEFG");
  EXPECT_EQ(run.board->received0(), "0123456789ABCDEFG");
  // The fixture leaves FR after the writes and FR when idle.
  using namespace dev::uart;
  const std::uint32_t full = ResultWord(*run.board, 0), idle = ResultWord(*run.board, 1);
  EXPECT_EQ(full & (kFrTxFull | kFrTxEmpty | kFrBusy), kFrTxFull | kFrBusy);
  EXPECT_EQ(idle & (kFrTxFull | kFrTxEmpty | kFrBusy), kFrTxEmpty);
}

TEST(UartWire, CarriesNothingBeforeThePinIsRoutedAndFinishesTheFrameOnADisable) {
  const auto run = RunImage(FixtureImage("uart_pin_and_disable"));
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedElsewhere);
  // "A" went out while PA1 was a plain pin; "C" was on the line at the
  // disable and ended whole; "D" went out only after the re-enable.
  EXPECT_EQ(run.board->wire0(), "BCD");
  EXPECT_EQ(run.board->wire_report().frames, 3u);
  EXPECT_EQ(run.board->received0(), "BCD");
  EXPECT_EQ(run.board->terminal0().framing_errors(), 0u);
  // Disabled, three frame times on: "D" still in the FIFO, so busy.
  using namespace dev::uart;
  EXPECT_EQ(ResultWord(*run.board, 0) & (kFrTxFull | kFrTxEmpty | kFrBusy), kFrBusy);
}

TEST(Terminal, SeesEveryBitTwiceFromATransmitterAtHalfItsRate) {
  // "F" (0x46) at 57600 baud: the line is low for the receiver's bits 0-3,
  // high 4-7, low 8-13, high 14-15, low 16-17, high from 18. The receiver
  // takes data from its bits 1-8 (0x78) and finds bit 9 low: a framing
  // error. Still low, the line starts a frame at once, read in the middle
  // of bits 10 to 19: data 0x98, stop high.
  const auto run = RunImage(FixtureImage("uart_half_baud"));
  EXPECT_EQ(run.board->wire0(), "F");
  EXPECT_EQ(run.board->received0(), "\x78\x98");
  EXPECT_EQ(run.board->terminal0().framing_errors(), 1u);
  EXPECT_EQ(run.board->terminal0().breaks(), 0u);
}

TEST(Terminal, ReceivesFromAUartOnTheSystemClockAtReset) {
  // CC 0 with the system clock still on the 16 MHz oscillator it starts
  // on: the UART divides that clock, the frame goes out and BUSY clears.
  const auto run = RunImage(FixtureImage("uart_system_clock"));
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedElsewhere) << run.result.where;
  EXPECT_EQ(run.board->wire0(), "S");
  EXPECT_EQ(run.board->received0(), "S");
  EXPECT_EQ(run.board->terminal0().framing_errors(), 0u);
  const auto uarts = run.board->Uarts();
  EXPECT_EQ(uarts.at(0).line.clock_hz, dev::sysctl::kPioscHz);
  EXPECT_EQ(uarts.at(0).line.clock, sim::BaudClock::SystemClock);
}

TEST(Terminal, ReceivesAtItsOwnSettings) {
  // The same half-rate line read by a terminal at 57600 8N1 is clean.
  sim::Options options;
  options.terminal0.baud = 57600;
  const auto run = RunImage(FixtureImage("uart_half_baud"), options);
  EXPECT_EQ(run.board->received0(), "F");
  EXPECT_EQ(run.board->terminal0().framing_errors(), 0u);
}

std::string Fwsim(const std::string& args) { return std::string("'" FWSIM "' ") + args; }

// A file of this test process in the temporary directory.
std::string TempFile(const std::string& name) {
  return ::testing::TempDir() + "time_run_" + std::to_string(getpid()) + "_" + name;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// sigrok's UART decoder on a pin of the VCD at 115200 8N1, the file as
// fwsim wrote it: the bytes and the number of framing errors it reports.
struct Decoded {
  std::string bytes;
  unsigned framing_errors = 0;
};
Decoded SigrokUart(const std::string& vcd, const std::string& pin = "PA1") {
  const auto run = simtest::RunCommand("sigrok-cli -I vcd -i '" + vcd + "' -P uart:rx=" + pin +
                                       ":baudrate=115200:format=hex -A uart=rx-data:rx-warnings");
  EXPECT_EQ(run.status, 0);
  Decoded d;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Frame error") != std::string::npos) ++d.framing_errors;
    const auto colon = line.find(": ");
    if (colon == std::string::npos || line.size() != colon + 4) continue;
    d.bytes.push_back(static_cast<char>(std::stoul(line.substr(colon + 2), nullptr, 16)));
  }
  return d;
}

// The default waveform has the wires alone, which every reader takes.
TEST(Waveform, SigrokReadsThe57BytesFromTheVcd) {
  const std::string vcd = TempFile("fwcal.vcd");
  const auto run = simtest::RunCommand(Fwsim("--vcd '" + vcd + "' '" FW_IMAGE "'"));
  EXPECT_EQ(run.status, sim::kExitParkedAfterMain);
  const std::string text = Slurp(vcd);
  EXPECT_EQ(text.rfind("$version fwsim $end\n$timescale 1 ns $end\n", 0), 0u);
  for (const char* var : {"$var wire 1 ! PA1 $end", "$var wire 1 \" PA0 $end"})
    EXPECT_NE(text.find(var), std::string::npos) << var;
  EXPECT_EQ(text.find("$var integer"), std::string::npos) << text.substr(0, 400);
  const Decoded d = SigrokUart(vcd);
  EXPECT_EQ(d.bytes, kExpectedOutput);
  EXPECT_EQ(d.framing_errors, 0u);
}

// Asked for, the clock and the FIFO fills follow the wires as integers.
TEST(Waveform, ValuesOnlyWhenAskedFor) {
  const std::string vcd = TempFile("fwcal_values.vcd");
  const auto run = simtest::RunCommand(Fwsim("--vcd '" + vcd + "' --vcd-values '" FW_IMAGE "'"));
  EXPECT_EQ(run.status, sim::kExitParkedAfterMain);
  const std::string text = Slurp(vcd);
  for (const char* var : {"$var wire 1 ! PA1 $end", "$var wire 1 \" PA0 $end", "$var integer 32 # sysclk_hz $end",
                          "$var integer 32 $ uart0_tx_fifo $end", "$var integer 32 % uart0_rx_fifo $end"})
    EXPECT_NE(text.find(var), std::string::npos) << var;
  EXPECT_NE(text.find("b10111110101111000010000000 #"), std::string::npos) << "50 MHz on the PLL";
  EXPECT_NE(text.find("b10000 $"), std::string::npos) << "the FIFO full at 16";
}

// The echo console typed at: PA0 carries what the terminal typed, PA1 the
// echo and the answer, both decoded from the file as written.
TEST(Waveform, SigrokReadsBothPinsOfAConsoleTypedAt) {
  const std::string vcd = TempFile("echo.vcd");
  const auto run = simtest::RunCommand(
      Fwsim("--vcd '" + vcd + "' --type 'hello\\r@2ms' '" + simtest::Fixture("echo_console") + "' 2>/dev/null"));
  EXPECT_EQ(run.status, sim::kExitAsleep);
  EXPECT_EQ(run.out, "> hello\r\nhi there\r\n> ");
  EXPECT_EQ(SigrokUart(vcd, "PA0").bytes, "hello\r");
  EXPECT_EQ(SigrokUart(vcd, "PA1").bytes, run.out);
}

TEST(Waveform, FiveBitFramesGiveTheTerminalOtherBytesAsSigrokReadsThem) {
  // "FD" with 5 data bits is 0 01100 1, 0 00100 1, back to back. An 8N1
  // receiver takes the first ten line bits: data 0x26, its stop bit the
  // second frame's d1, low: a framing error. Still low, the line starts a
  // frame at once, but its middle is the second frame's d2, high: noise.
  // The second frame's d3 starts the next, read as 0, 1 and the idle
  // line's ones: 0xFE.
  const std::string vcd = TempFile("five_bits.vcd");
  const auto run = simtest::RunCommand(Fwsim("--vcd '" + vcd + "' '" + simtest::Fixture("uart_5_data_bits") + "'"));
  EXPECT_EQ(run.status, sim::kExitParkedElsewhere);
  EXPECT_EQ(run.out, "\x26\xFE");
  const Decoded d = SigrokUart(vcd);
  EXPECT_EQ(d.bytes, run.out);
  EXPECT_EQ(d.framing_errors, 1u);
  const auto report = simtest::RunCommand(Fwsim("--report '" + simtest::Fixture("uart_5_data_bits") + "' 2>&1 >/dev/null"));
  EXPECT_NE(report.out.find("terminal at 115200 8N1: 2 bytes, 1 framing error, 0 parity errors, 0 breaks"),
            std::string::npos)
      << report.out;
  EXPECT_NE(report.out.find("UART0 sends 5N1 at -0.08 %"), std::string::npos) << report.out;
}

// fwsim on the image with `--uart0 <destination>`, its standard error read
// line by line until `marker` appears: the rest of that line is where to
// attach. The terminal, attached there, reads until it has 57 bytes or the
// line goes quiet for 10 s.
struct AttachCase {
  const char* destination;
  bool realtime;  // paced: a pty then waits for its terminal before the run
  const char* marker;
  int (*attach)(const std::string& where);  // a descriptor to read, or -1
};

int OpenPty(const std::string& path) { return open(path.c_str(), O_RDONLY | O_NOCTTY); }

int ConnectTcp(const std::string& port) { return simtest::ConnectLoopback(port); }

void PrintTo(const AttachCase& c, std::ostream* out) { *out << c.destination << (c.realtime ? " --realtime" : ""); }

class TerminalDestination : public ::testing::TestWithParam<AttachCase> {};

TEST_P(TerminalDestination, CarriesThe57Bytes) {
  const AttachCase& c = GetParam();
  std::vector<std::string> args = {"--uart0", c.destination};
  if (c.realtime) args.push_back("--realtime");
  args.push_back(FW_IMAGE);
  simtest::Spawned s;
  const std::string where = simtest::SpawnUntil(s, args, c.marker);
  const int fd = where.empty() ? -1 : c.attach(where);
  std::string got;
  if (fd >= 0) got = simtest::ReadTerminal(fd, kExpectedOutput.size());
  else kill(s.pid, SIGTERM);
  const int status = simtest::Wait(s);
  ASSERT_GE(fd, 0) << s.stderr_text;
  EXPECT_EQ(got, kExpectedOutput);
  EXPECT_EQ(status, sim::kExitParkedAfterMain) << s.stderr_text;
}

// The pty's path goes to standard error; tcp:0 picks a port and says which.
INSTANTIATE_TEST_SUITE_P(Uart0, TerminalDestination,
                         ::testing::Values(AttachCase{"pty", false, "UART0 on ", OpenPty},
                                           AttachCase{"pty", true, "UART0 on ", OpenPty},
                                           AttachCase{"tcp:0", false, "UART0 on tcp 127.0.0.1:", ConnectTcp}));

// The report's times are the board's: the same run in this process gives them.
TEST(Fwsim, ReportStatesTheTimesOfTheRun) {
  const auto report = simtest::RunCommand(Fwsim("--report '" FW_IMAGE "' 2>&1 >/dev/null"));
  EXPECT_EQ(report.status, sim::kExitParkedAfterMain);
  const auto run = RunImage(simtest::Image());
  const sim::WireReport& w = run.board->wire_report();
  const sim::PllHistory& pll = run.board->sysctl().pll_history();
  ASSERT_TRUE(w.first_start && w.last_stop && pll.selected_at && w.end > 0);
  auto share = [&](sim::Time part) {
    char text[16];
    std::snprintf(text, sizeof text, "%.2f %%", 100.0 * static_cast<double>(part) / static_cast<double>(w.end));
    return std::string(text);
  };
  using sim::FormatTime;
  for (const std::string& line : {
           "  instructions executed: " + std::to_string(run.result.instructions) + ", " +
               std::to_string(run.board->cycles()) + " cycles\n",
           "  simulated time at the stop: " + FormatTime(run.result.time) + "\n",
           "  PLL selected at " + FormatTime(*pll.selected_at) + ", locked (locked 500 us after power-up)\n",
           "  UART0 wire: 57 frames on PA1, first start bit at " + FormatTime(*w.first_start) +
               ", last stop bit ends at " + FormatTime(*w.last_stop) + "\n",
           "  of the " + FormatTime(w.end) + " to the idle line: wire busy " + share(w.busy) + ", core running " +
               share(w.core_running) + "\n",
           std::string("  terminal at 115200 8N1: 57 bytes, 0 framing errors, 0 parity errors, 0 breaks; "
                       "UART0 sends 8N1 at -0.08 % from its rate\n")})
    EXPECT_NE(report.out.find(line), std::string::npos) << line << "in\n" << report.out;
  // The core parks before the wire has gone idle. It runs while it polls the
  // clock (1.5 ms) and not while the ROM's character put waits: about a quarter.
  EXPECT_LT(run.result.time, w.end);
  EXPECT_GT(w.core_running, w.end / 5);
  EXPECT_LT(w.core_running, w.end / 3);
}

TEST(Fwsim, InjectsAtASimulatedTime) {
  // At 2.5 ms the console is printing the first line; the NMI handler parks.
  const auto run = simtest::RunCommand(Fwsim("--inject nmi@2.5ms '" FW_IMAGE "' 2>/dev/null"));
  EXPECT_EQ(run.status, sim::kExitParkedInHandler);
  EXPECT_FALSE(run.out.empty());
  EXPECT_LT(run.out.size(), kExpectedOutput.size());
  EXPECT_EQ(kExpectedOutput.substr(0, run.out.size()), run.out);
  sim::Options options;
  options.inject.push_back({sim::Injection::Kind::Nmi, 0, 2'500 * sim::kMicrosecond, true});
  const auto board = RunImage(simtest::Image(), options);
  EXPECT_EQ(board.result.symbol, "NmiSR");
  EXPECT_EQ(board.board->received0(), run.out);
}

}  // namespace
