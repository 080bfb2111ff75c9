// UART0 receiving what its terminal types: the interrupt-driven echo
// console typed at in the board, through fwsim's --uart0-input, tcp and the
// pty (with the set-and-flush call terminal programs make, and picocom
// itself); overrun in a fixture that never reads; a terminal at another rate.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/device/registers.h"
#include "sim/fixtures/echo_console.h"
#include "fwsim_spawn.h"
#include "sim_test_support.h"


namespace {

using namespace dev::uart;
using simtest::kExpectedOutput;

const sim::ElfImage& FixtureImage(const std::string& name) {
  static std::map<std::string, std::unique_ptr<sim::ElfImage>> images;
  auto& image = images[name];
  if (!image) image = std::make_unique<sim::ElfImage>(sim::ElfImage::Load(simtest::Fixture(name)));
  return *image;
}

std::uint32_t Word(const sim::Board& board, std::uint32_t address) {
  const auto b = board.ReadMemory(address, 4);
  return std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
}

// The console's state as the fixture left it in SRAM.
fixture::EchoConsole ConsoleOf(const sim::Board& board) {
  fixture::EchoConsole c{};
  const auto bytes = board.ReadMemory(fixture::kResults, sizeof c);
  std::memcpy(&c, bytes.data(), sizeof c);
  return c;
}

sim::Options Typing(const std::string& text, sim::Time at, sim::ReceiverSettings line = {}) {
  sim::Options o;
  o.typed0.push_back({at, text});
  o.terminal0 = line;
  return o;
}

// The receive FIFO interrupts at 8 entries (IFLS at reset: 1/2) and times
// out 32 bit times after the last character when fewer wait: a line of N
// characters typed without a pause takes N / 8 RX and one RT interrupt if
// N % 8 is not 0. The console echoes what each interrupt brought at once;
// what it writes at once goes 17 into the transmitter (16 in the FIFO, one
// in the shift register), and the rest by a transmit interrupt each time
// the FIFO has drained to 8 (1/2), 8 at a time: "hello" and its answer are
// 19 characters (one interrupt), "help" and its answer 31 (two); the
// twenty characters come 8, 8 and 4 at a time, the answer with the last.
// The console that echoes in its handler under an empty while (1) takes the
// same interrupts; the board runs on in its branch to itself while keys are
// to come, and it parks there once they have (exit 6, in thread mode).
struct EchoCase {
  const char* name;
  const char* image;
  sim::Outcome outcome;
  const char* typed;
  const char* answer;
  std::uint32_t rx, rt, tx, commands;
};
void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }

class EchoConsole : public ::testing::TestWithParam<EchoCase> {};
constexpr sim::Outcome kAsleep = sim::Outcome::Asleep;  // in wfi, with nothing more to come
constexpr sim::Outcome kParked = sim::Outcome::ParkedElsewhere;

TEST_P(EchoConsole, EchoesTheLineAndAnswersWithInterrupts) {
  const EchoCase& c = GetParam();
  const auto run = simtest::RunImage(FixtureImage(c.image), Typing(c.typed, 2 * sim::kMillisecond));
  EXPECT_EQ(run.result.outcome, c.outcome);
  EXPECT_EQ(run.board->received0(), std::string("> ") + c.answer);
  const fixture::EchoConsole console = ConsoleOf(*run.board);
  EXPECT_EQ(console.rx_interrupts, c.rx);
  EXPECT_EQ(console.rt_interrupts, c.rt);
  EXPECT_EQ(console.tx_interrupts, c.tx);
  EXPECT_EQ(console.errors, 0u);
  EXPECT_EQ(console.lines, 1u);
  EXPECT_EQ(console.commands, c.commands);
  EXPECT_EQ(run.board->uart(0).received().frames, std::strlen(c.typed));
}

INSTANTIATE_TEST_SUITE_P(
    Typed, EchoConsole,
    ::testing::Values(
        EchoCase{"hello", "echo_console", kAsleep, "hello\r", "hello\r\nhi there\r\n> ", 0, 1, 1, 1},
        EchoCase{"twenty", "echo_console", kAsleep, "0123456789abcdefghi\r", "0123456789abcdefghi\r\n> ", 2, 1, 0, 0},
        EchoCase{"help", "echo_console", kAsleep, "help\r", "help\r\ncommands: hello, help\r\n> ", 0, 1, 2, 1},
        EchoCase{"hello_spin", "echo_console_spin", kParked, "hello\r", "hello\r\nhi there\r\n> ", 0, 1, 1, 1},
        EchoCase{"twenty_spin", "echo_console_spin", kParked, "0123456789abcdefghi\r", "0123456789abcdefghi\r\n> ",
                 2, 1, 0, 0}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A terminal at half the rate: the UART samples each of its bits twice.
// 'h' (0x68, lsb first 0 0 0 1 0 1 1 0) stretched: the UART's start bit and
// d0 to d6 fall in the terminal's start bit, d0, d1 and d2 (all low), its d7
// and stop bit in the terminal's d3 (high): 0x80, no error. Later frames
// land on low bits where their stop bits should be.
TEST(EchoConsoleAtAnotherRate, GivesGarbageAndFramingErrors) {
  sim::ReceiverSettings slow;
  slow.baud = 57600;
  const auto run = simtest::RunImage(FixtureImage("echo_console"), Typing("hello\r", 2 * sim::kMillisecond, slow));
  const fixture::EchoConsole console = ConsoleOf(*run.board);
  const sim::ReceiveCounts& in = run.board->uart(0).received();
  EXPECT_EQ(console.rx_ring[0], 0x80);
  EXPECT_GT(in.framing_errors, 0u);
  EXPECT_EQ(in.overruns, 0u);
  // Every character read with an error bit was counted by the console (8N1: framing errors only).
  EXPECT_EQ(console.errors, in.framing_errors);
  EXPECT_EQ(console.lines, 0u) << "no carriage return came through";
}

// 20 characters from 1 ms on, none read: 16 fill the FIFO, the 17th
// overruns it (RSR.OE, RIS.OE; the FIFO keeps its 16). The fixture then reads
// all 16 without error bits and an empty FIFO (0); OE stays in RSR until
// written.
TEST(UartReceive, AFixtureThatDoesNotReadOverrunsTheFifo) {
  const auto run = simtest::RunImage(FixtureImage("uart_no_reader"), Typing("ABCDEFGHIJKLMNOPQRST", sim::kMillisecond));
  auto result = [&](unsigned n) { return Word(*run.board, fixture::kResults + 4 * n); };
  EXPECT_EQ(result(0), kIntOe | kIntRx) << "RIS";
  EXPECT_EQ(result(1), kFrRxFull | kFrTxEmpty) << "FR";
  EXPECT_EQ(result(2), kRsrOe) << "RSR";
  for (unsigned n = 0; n < 16; ++n) EXPECT_EQ(result(3 + n), static_cast<std::uint32_t>('A' + n)) << n;
  EXPECT_EQ(result(19), 0u) << "DR of an empty FIFO";
  EXPECT_EQ(result(20), kFrRxEmpty | kFrTxEmpty) << "FR after";
  EXPECT_EQ(result(21), kRsrOe) << "RSR after";
  EXPECT_GE(run.board->uart(0).received().overruns, 1u);
}

// ---- fwsim ----------------------------------------------------------------------

std::string Fwsim(const std::string& args) { return std::string("'" FWSIM "' ") + args; }

std::string TempFile(const std::string& name) {
  return ::testing::TempDir() + "uart_receive_" + std::to_string(getpid()) + "_" + name;
}

TEST(Fwsim, TypesAFileOnceTheConsoleIsUp) {
  const std::string input = TempFile("input.txt");
  std::ofstream(input) << "help\rhello\r";
  const auto run = simtest::RunCommand(Fwsim("--uart0-input '" + input + "' '" + simtest::Fixture("echo_console") +
                                             "' 2>/dev/null"));
  EXPECT_EQ(run.status, sim::kExitAsleep);
  EXPECT_EQ(run.out, "> help\r\ncommands: hello, help\r\n> hello\r\nhi there\r\n> ");
}

// fwsim with `--uart0 <destination>` on an image, its standard error read
// until the line that says where to attach; the terminal there reads until
// it has `expected` or the line is quiet for 10 s, typing `typed` after the
// prompt, then closes.
struct AttachCase {
  const char* name;
  const char* destination;
  const char* image;  // a fixture, or empty for the product image
  const char* typed;
  std::string expected;
  int status;
  std::function<int(const std::string& where)> attach;  // a descriptor to read and write, or -1
};
void PrintTo(const AttachCase& c, std::ostream* out) { *out << c.name; }

// Opens the pty as terminal programs do: raw, set with the call that flushes
// what is queued (TCSAFLUSH is TCSETSF; picocom's TCSETSF2 flushes alike);
// a while after fwsim named it, time enough to have run the image.
int OpenPtyFlushing(const std::string& path) {
  usleep(300'000);
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
  termios t{};
  if (fd < 0 || tcgetattr(fd, &t) != 0) return -1;
  cfmakeraw(&t);
  if (tcsetattr(fd, TCSAFLUSH, &t) != 0) return -1;
  return fd;
}

int ConnectTcp(const std::string& port) { return simtest::ConnectLoopback(port); }

using simtest::ReadTerminal;
using simtest::Spawned;
using simtest::SpawnUntil;
using simtest::Wait;

class Terminal : public ::testing::TestWithParam<AttachCase> {};

TEST_P(Terminal, TypesAndReads) {
  const AttachCase& c = GetParam();
  Spawned s;
  const std::string image = *c.image != '\0' ? simtest::Fixture(c.image) : std::string(FW_IMAGE);
  const std::string where = SpawnUntil(s, {"--uart0", c.destination, image}, "UART0 on ");
  const int fd = where.empty() ? -1 : c.attach(where);
  // Keys typed before the image has set UART0 up are lost, as on a board:
  // the terminal types once the prompt has come.
  const auto typed = static_cast<ssize_t>(std::strlen(c.typed));
  std::string got;
  if (fd >= 0) {
    got = ReadTerminal(fd, c.expected.size(), [&](const std::string& so_far) {
      if (typed > 0 && so_far == "> ") {
        EXPECT_EQ(write(fd, c.typed, static_cast<std::size_t>(typed)), typed);
      }
    });
  } else {
    kill(s.pid, SIGTERM);
  }
  const int status = Wait(s);
  ASSERT_GE(fd, 0) << s.stderr_text;
  EXPECT_EQ(got, c.expected);
  EXPECT_EQ(status, c.status) << s.stderr_text;
}

// The echo console sleeps in wfi until the terminal goes; then nothing can
// wake it (exit 8). The product image's 57 bytes reach a terminal that
// flushes the pty as it sets it up.
INSTANTIATE_TEST_SUITE_P(
    Uart0, Terminal,
    ::testing::Values(
        AttachCase{"EchoOnTcp", "tcp:0", "echo_console", "hello\r", "> hello\r\nhi there\r\n> ", sim::kExitAsleep,
                   [](const std::string& w) { return ConnectTcp(w.substr(w.rfind(':') + 1)); }},
        AttachCase{"EchoOnPty", "pty", "echo_console", "hello\r", "> hello\r\nhi there\r\n> ", sim::kExitAsleep,
                   OpenPtyFlushing},
        AttachCase{"ImageOnFlushingPty", "pty", "", "", kExpectedOutput, sim::kExitParkedAfterMain, OpenPtyFlushing}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// picocom itself (scripts/deps.sh installs it), leaving after 1.5 s quiet.
TEST(Fwsim, PicocomShowsThe57Bytes) {
  Spawned s;
  const std::string where = SpawnUntil(s, {"--uart0", "pty", FW_IMAGE}, "UART0 on ");
  ASSERT_FALSE(where.empty()) << s.stderr_text;
  const auto picocom = simtest::RunCommand("picocom -q -b 115200 -x 1500 '" + where + "' </dev/null 2>&1");
  EXPECT_EQ(Wait(s), sim::kExitParkedAfterMain);
  EXPECT_EQ(picocom.status, 0);
  EXPECT_EQ(picocom.out, kExpectedOutput);
}

}  // namespace
