// The UART on the wire: transmitter timing, the sampling receiver, the VCD
// writer and the terminal endpoints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/cli/terminal.h"
#include "sim/cli/vcd_writer.h"
#include "sim/devices/uart_transmitter.h"
#include "platform/device/registers.h"
#include "sim/uart_line.h"
#include "sim/devices/uart_receiver.h"

namespace sim {
namespace {

using K = TxEvent::Kind;

// 115200 baud from the 16 MHz oscillator: divisor 8 + 44/64, 8.6875 us a bit.
constexpr BitClock kConsoleClock{16'000'000, 8 * 64 + 44};
constexpr Time kBit = 8'687'500;
constexpr FrameFormat k8N1{};

UartTransmitter EnabledTransmitter(FrameFormat format = k8N1, BitClock clock = kConsoleClock) {
  UartTransmitter tx;
  tx.SetFormat(0, format, clock);
  tx.SetFifoEnabled(0, true);
  tx.SetEnabled(0, true);
  return tx;
}

std::vector<TxEvent> Only(const std::vector<TxEvent>& events, K kind) {
  std::vector<TxEvent> out;
  for (const TxEvent& e : events)
    if (e.kind == kind) out.push_back(e);
  return out;
}

TEST(UartTransmitter, PutsAFrameOnTheLineBitByBit) {
  EXPECT_EQ(kConsoleClock.BitStart(1), kBit);
  EXPECT_EQ(kConsoleClock.MilliBaud(), 115'107'913u);  // 16e6 / (16 * 8.6875) = 115107.9
  UartTransmitter tx = EnabledTransmitter();
  ASSERT_TRUE(tx.Write(1000, 0x4B));  // 0b01001011
  std::vector<TxEvent> events;
  tx.AdvanceTo(1000 + 10 * kBit, events);
  const std::vector<TxEvent> expected = {
      {K::Accepted, 1000, 0x4B},
      {K::FifoFill, 1000, 1},
      {K::FifoFill, 1000, 0},
      {K::FrameStart, 1000, 0x4B},
      {K::Level, 1000, 0},             // start bit
      {K::Level, 1000 + 1 * kBit, 1},  // d0 1, d1 1
      {K::Level, 1000 + 3 * kBit, 0},  // d2 0
      {K::Level, 1000 + 4 * kBit, 1},  // d3 1
      {K::Level, 1000 + 5 * kBit, 0},  // d4 0, d5 0
      {K::Level, 1000 + 7 * kBit, 1},  // d6 1
      {K::Level, 1000 + 8 * kBit, 0},  // d7 0
      {K::Level, 1000 + 9 * kBit, 1},  // stop
      {K::FrameEnd, 1000 + 10 * kBit, 0},
  };
  EXPECT_EQ(events, expected);
  EXPECT_FALSE(tx.Busy());
}

TEST(UartTransmitter, ReportsOnlyWhatHasHappenedByNow) {
  UartTransmitter tx = EnabledTransmitter();
  tx.Write(0, 0x00);
  std::vector<TxEvent> events;
  tx.AdvanceTo(5 * kBit, events);
  EXPECT_TRUE(Only(events, K::FrameEnd).empty());
  EXPECT_EQ(Only(events, K::Level).size(), 1u);  // low since the start bit
  EXPECT_TRUE(tx.Shifting());
  EXPECT_EQ(tx.NextEvent(), 10 * kBit);
  tx.AdvanceTo(10 * kBit, events);
  EXPECT_EQ(Only(events, K::FrameEnd).size(), 1u);
  EXPECT_EQ(tx.NextEvent(), kNever);
}

TEST(UartTransmitter, FillsSixteenEntriesBehindTheShifterAndLosesTheRest) {
  UartTransmitter tx = EnabledTransmitter();
  for (int i = 0; i < 17; ++i) EXPECT_TRUE(tx.Write(0, static_cast<std::uint8_t>('a' + i))) << i;
  EXPECT_TRUE(tx.FifoFull());
  EXPECT_FALSE(tx.Write(0, 'X'));  // lost
  EXPECT_FALSE(tx.Write(10 * kBit - 1, 'Y'));
  EXPECT_TRUE(tx.Write(10 * kBit, 'r'));  // the first frame has ended: one entry free
  std::vector<TxEvent> events;
  tx.AdvanceTo(100 * 10 * kBit, events);
  std::string sent;
  for (const TxEvent& e : Only(events, K::FrameStart)) sent += static_cast<char>(e.value);
  EXPECT_EQ(sent, "abcdefghijklmnopqr");
  // Back to back: each frame starts where the one before ended.
  const auto starts = Only(events, K::FrameStart);
  for (std::size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(starts[i].at, i * 10 * kBit);
  EXPECT_TRUE(tx.FifoEmpty());
  EXPECT_FALSE(tx.Busy());
}

TEST(UartTransmitter, HoldsOneCharacterWithoutItsFifo) {
  UartTransmitter tx;
  tx.SetFormat(0, k8N1, kConsoleClock);
  tx.SetEnabled(0, true);
  EXPECT_TRUE(tx.Write(0, 'a'));  // into the shifter
  EXPECT_TRUE(tx.Write(0, 'b'));  // the holding register
  EXPECT_TRUE(tx.FifoFull());
  EXPECT_FALSE(tx.Write(0, 'c'));
}

TEST(UartTransmitter, FinishesTheFrameWhenDisabledAndKeepsTheRest) {
  UartTransmitter tx = EnabledTransmitter();
  tx.Write(0, 'a');
  tx.Write(0, 'b');
  tx.SetEnabled(3 * kBit, false);
  std::vector<TxEvent> events;
  tx.AdvanceTo(50 * kBit, events);
  ASSERT_EQ(Only(events, K::FrameEnd).size(), 1u);
  EXPECT_EQ(Only(events, K::FrameEnd)[0].at, 10 * kBit);
  EXPECT_EQ(tx.FifoFill(), 1u);
  EXPECT_TRUE(tx.Busy());
  tx.SetEnabled(50 * kBit, true);
  events.clear();
  tx.AdvanceTo(60 * kBit, events);
  ASSERT_EQ(Only(events, K::FrameStart).size(), 1u);
  EXPECT_EQ(Only(events, K::FrameStart)[0].value, 'b');
  EXPECT_EQ(Only(events, K::FrameStart)[0].at, 50 * kBit);
}

TEST(UartTransmitter, SendsNothingWithoutABaudClock) {
  UartTransmitter tx = EnabledTransmitter(k8N1, BitClock{16'000'000, 0});
  tx.Write(0, 'a');
  std::vector<TxEvent> events;
  tx.AdvanceTo(kSecond, events);
  EXPECT_TRUE(Only(events, K::Level).empty());
  EXPECT_EQ(tx.NextEvent(), kNever);
  EXPECT_EQ(tx.FifoFill(), 1u);
}

TEST(UartTransmitter, AddsParityAndStopBits) {
  // 7E2 of 0x03: start, 1 1 0 0 0 0 0, parity (even: two ones) 0, stop 1 1.
  UartTransmitter tx = EnabledTransmitter({7, 'E', 2});
  tx.Write(0, 0x83);  // bit 7 is not sent
  std::vector<TxEvent> events;
  tx.AdvanceTo(kSecond, events);
  const std::vector<TxEvent> levels = Only(events, K::Level);
  ASSERT_EQ(levels.size(), 4u);
  EXPECT_EQ(levels[1], (TxEvent{K::Level, 1 * kBit, 1}));
  EXPECT_EQ(levels[2], (TxEvent{K::Level, 3 * kBit, 0}));
  EXPECT_EQ(levels[3], (TxEvent{K::Level, 9 * kBit, 1}));
  EXPECT_EQ(Only(events, K::FrameEnd)[0].at, 11 * kBit);
}

// Runs the bytes through a transmitter and a receiver at the given settings.
struct Link {
  std::vector<ReceivedByte> bytes;
  UartReceiver receiver;
};
Link Send(const std::vector<std::uint8_t>& data, FrameFormat tx_format, BitClock tx_clock, ReceiverSettings rx) {
  UartTransmitter tx = EnabledTransmitter(tx_format, tx_clock);
  Link link{{}, UartReceiver(rx)};
  std::vector<TxEvent> events;
  Time now = 0;
  for (std::uint8_t c : data) {
    while (!tx.Write(now, c)) now = tx.NextEvent();  // a blocking put: wait for a free entry
  }
  tx.AdvanceTo(kSecond, events);
  for (const TxEvent& e : events)
    if (e.kind == K::Level) link.receiver.OnLevel(e.at, e.value != 0);
  link.receiver.Finish();
  link.bytes = link.receiver.Take();
  return link;
}

std::vector<std::uint8_t> Values(const std::vector<ReceivedByte>& bytes) {
  std::vector<std::uint8_t> out;
  for (const ReceivedByte& b : bytes) out.push_back(b.value);
  return out;
}

TEST(UartReceiver, ReadsBackWhatAMatchingTransmitterSends) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  const Link link = Send(all, k8N1, kConsoleClock, {});
  EXPECT_EQ(Values(link.bytes), all);
  EXPECT_EQ(link.receiver.framing_errors(), 0u);
  // Each byte is taken in the middle of its stop bit, within a sample of it.
  for (std::size_t i = 0; i < link.bytes.size(); ++i) {
    const Time mid_stop = i * 10 * kBit + 9 * kBit + kBit / 2;
    EXPECT_NEAR(static_cast<double>(link.bytes[i].at), static_cast<double>(mid_stop), kBit / 16.0 + 1) << i;
  }
}

TEST(UartReceiver, ChecksParityAtItsOwnSettings) {
  const Link link = Send({0x03, 0x07}, {7, 'E', 1}, kConsoleClock, {115200, {7, 'O', 1}});
  ASSERT_EQ(link.bytes.size(), 2u);
  EXPECT_EQ(Values(link.bytes), (std::vector<std::uint8_t>{0x03, 0x07}));
  EXPECT_TRUE(link.bytes[0].parity_error);
  EXPECT_TRUE(link.bytes[1].parity_error);
  EXPECT_EQ(link.receiver.parity_errors(), 2u);
}

TEST(UartReceiver, AssemblesFiveBitFramesAsAnEightBitTerminalWould) {
  // 'F' with 5 data bits sends 0 01100 1, twice back to back. The receiver
  // takes data from the first ten line bits (0x26, its stop bit the second
  // frame's third bit), hunts, finds the second frame's d3 low as a start
  // bit and reads 0 then the idle line's ones: 0xFE.
  const Link link = Send({'F', 'F'}, {5, 'N', 1}, kConsoleClock, {});
  EXPECT_EQ(Values(link.bytes), (std::vector<std::uint8_t>{0x26, 0xFE}));
  EXPECT_EQ(link.receiver.framing_errors(), 0u);
}

TEST(UartReceiver, SeesAFramingErrorAndABreakFromASlowTransmitter) {
  // At half the rate a zero byte holds the line low for 18 of the
  // receiver's bits: its stop bit is low and the frame is all zeros.
  const Link link = Send({0x00}, k8N1, {16'000'000, 2 * (8 * 64 + 44)}, {});
  ASSERT_EQ(link.bytes.size(), 1u);
  EXPECT_EQ(link.bytes[0].value, 0x00);
  EXPECT_TRUE(link.bytes[0].framing_error);
  EXPECT_TRUE(link.bytes[0].brk);
  EXPECT_EQ(link.receiver.framing_errors(), 1u);
  EXPECT_EQ(link.receiver.breaks(), 1u);
}

TEST(UartReceiver, IgnoresAGlitchShorterThanHalfABit) {
  UartReceiver rx;
  rx.OnLevel(1'000'000, false);
  rx.OnLevel(1'000'000 + kBit / 4, true);
  rx.Finish();
  EXPECT_TRUE(rx.Take().empty());
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VcdWriter, WritesHeaderInitialValuesAndMergedChanges) {
  const std::string path = ::testing::TempDir() + "vcd_writer_" + std::to_string(getpid()) + ".vcd";
  {
    VcdWriter vcd(path);
    const int tx = vcd.AddWire("PA1", VcdWriter::Level::Floating);
    const int hz = vcd.AddInteger("sysclk_hz", 16'000'000);
    vcd.Start();
    vcd.Change(1'000, tx, VcdWriter::Level::High);
    vcd.Change(2'400, hz, 50'000'000u);
    vcd.Change(2'400, tx, VcdWriter::Level::Low);
    vcd.Change(2'499, tx, VcdWriter::Level::High);  // same nanosecond: the last one stands
    vcd.Change(3'500, hz, 5u);
    vcd.Change(3'600, hz, 6u);  // rounds to the same stamp, 4 ns
    vcd.Change(3'700, hz, 5u);  // and back: nothing changes at 4 ns
    EXPECT_THROW(vcd.Change(1'000, tx, VcdWriter::Level::Low), std::logic_error);
    vcd.Finish(10'000);
  }
  EXPECT_EQ(Slurp(path),
            "$version fwsim $end\n$timescale 1 ns $end\n$scope module board $end\n"
            "$var wire 1 ! PA1 $end\n$var integer 32 \" sysclk_hz $end\n"
            "$upscope $end\n$enddefinitions $end\n"
            "#0\n$dumpvars\nz!\nb111101000010010000000000 \"\n$end\n"
            "#1\n1!\n"
            "#2\nb10111110101111000010000000 \"\n"
            "#4\nb101 \"\n"
            "#10\n");
}

TEST(VcdWriter, SaysWhenItCannotWrite) {
  EXPECT_THROW(VcdWriter("/nonexistent-dir/x.vcd"), OutputError);
  // On a full device the first write that reaches the file ends the dump,
  // long before its end.
  VcdWriter full("/dev/full");
  const int tx = full.AddWire("PA1", VcdWriter::Level::High);
  full.Start();
  const auto toggle_for_a_millisecond = [&] {
    for (Time t = 1; t <= 1'000'000; ++t)
      full.Change(t * kNanosecond, tx, t % 2 != 0 ? VcdWriter::Level::Low : VcdWriter::Level::High);
  };
  EXPECT_THROW(toggle_for_a_millisecond(), OutputError);
}

TEST(Terminal, ParsesTheDestination) {
  EXPECT_EQ(ParseTerminal("stdout")->kind, TerminalChoice::Kind::Stdout);
  EXPECT_EQ(ParseTerminal("pty")->kind, TerminalChoice::Kind::Pty);
  EXPECT_EQ(ParseTerminal("tcp:4321")->port, 4321);
  EXPECT_EQ(ParseTerminal("tcp:0")->port, 0);
  for (const char* bad : {"", "tcp:", "tcp:65536", "tcp:12a", "tcp:-1", "udp:5", "PTY", "tcp:999999", "tcp:0080",
                          "tcp:+80", "tcp: 80"})
    EXPECT_FALSE(ParseTerminal(bad)) << bad;
}

TEST(Terminal, PtyDeliversWhatWasWrittenBeforeATerminalOpenedIt) {
  std::string path;
  auto pty = OpenTerminal({TerminalChoice::Kind::Pty}, [&](const std::string& line) {
    path = line.substr(line.rfind(' ') + 1);
  });
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  const std::string text = "First test\r\n";
  pty->Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(fd, 0);
  std::string got(text.size(), '\0');
  std::size_t have = 0;
  while (have < got.size()) {
    const ssize_t n = read(fd, got.data() + have, got.size() - have);
    ASSERT_GT(n, 0);
    have += static_cast<std::size_t>(n);
  }
  EXPECT_EQ(got, text);  // raw: the line end unchanged
  pty->Close();          // returns: everything has been read
  close(fd);
}

TEST(Terminal, TcpServesOneClientOnLoopback) {
  std::uint16_t port = 0;
  std::string received;
  std::thread client;
  auto tcp = OpenTerminal({TerminalChoice::Kind::Tcp, 0}, [&](const std::string& line) {
    ASSERT_NE(line.find("127.0.0.1:"), std::string::npos) << line;
    port = static_cast<std::uint16_t>(std::stoul(line.substr(line.find("127.0.0.1:") + 10)));
    client = std::thread([port, &received] {
      const int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(port);
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
      char buf[64];
      for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) received.append(buf, static_cast<std::size_t>(n));
      close(fd);
    });
  });
  const std::string text = "Second test";
  tcp->Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  tcp->Close();
  tcp.reset();
  client.join();
  EXPECT_EQ(received, text);
}


// The line on its own: UART0's frames reach PA1 only once the pin is routed
// to the UART, the terminal receives them, the record keeps the count at
// which the UART took each character, and a character written to a full
// FIFO is traced as lost.
TEST(UartLine, CarriesUart0ToTheTerminalOnlyWhileThePinIsRouted) {
  struct ManualClock : Clock {
    Time now = 0;
    Time Now() const override { return now; }
  } clock;
  std::vector<std::string> trace;
  std::vector<Signal> signals;
  Options options;
  options.trace = [&](const std::string& line) { trace.push_back(line); };
  options.signal = [&](const Signal& s) { signals.push_back(s); };
  std::array<Uart, kUartCount> uarts{Uart(clock), Uart(clock), Uart(clock)};
  Gpio gpio;
  UartLine line(options, uarts, gpio);
  namespace u = dev::uart;
  Uart& uart = uarts[0];
  uart.Write(u::IBRD, 4, 8);
  uart.Write(u::FBRD, 4, 44);
  uart.Write(u::CC, 4, u::kClockPiosc);
  uart.Write(u::LCRH, 4, u::kConfig8N1);  // no FIFO: one character at a time
  uart.Write(u::CTL, 4, u::kCtlUartEn | u::kCtlTxe | u::kCtlRxe);
  line.Route(0, 0);
  uart.Write(u::DR, 4, 'x');  // not routed yet: on no wire
  line.Pump(0, 0, 10);
  clock.now = 12 * kBit;
  line.Pump(0, clock.now, 11);
  namespace g = dev::gpio;
  gpio.Write(g::AFSEL, 4, 0x3);
  gpio.Write(g::DEN, 4, 0x3);
  gpio.Write(g::PCTL, 4, 0x11);
  line.Route(clock.now, 12);
  uart.Write(u::DR, 4, 'O');
  line.Pump(0, clock.now, 20);
  uart.Write(u::DR, 4, 'K');  // 'O' is in the shifter, 'K' in the one-character holding register
  line.Pump(0, clock.now, 21);
  uart.Write(u::DR, 4, 'L');  // lost
  line.Pump(0, clock.now, 22);
  clock.now += 25 * kBit;
  line.Pump(0, clock.now, 30);
  line.Finish(clock.now);

  EXPECT_EQ(line.wire0(), "OK");
  EXPECT_EQ(line.wire0_times(), (std::vector<std::uint64_t>{20, 21}));
  EXPECT_EQ(line.received0(), "OK");
  EXPECT_EQ(line.report().frames, 2u);
  EXPECT_EQ(line.report().busy, 20 * kBit);
  const auto has = [&](const std::string& text) {
    for (const std::string& l : trace)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("0x00000078 not on the wire"));
  EXPECT_TRUE(has("0x0000004c lost: the transmit FIFO is full"));
  std::vector<Signal> pa1;
  for (const Signal& x : signals)
    if (x.kind == Signal::Kind::PA1) pa1.push_back(x);
  ASSERT_FALSE(pa1.empty());
  EXPECT_EQ(pa1.front().at, 12 * kBit);  // driven high (idle) from the routing on
  EXPECT_EQ(pa1.front().value, 1u);
}

}  // namespace
}  // namespace sim
