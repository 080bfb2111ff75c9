// The GDB server's session against a fake target: each packet answered as
// the protocol defines, acks and retransmission, running and stopping.
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "sim/gdb/session.h"
#include "sim/gdb/target_description.h"
#include "tests/gdb/fake_target.h"
#include "tests/gdb/scripted_transport.h"

namespace {

using gdbtest::FakeTarget;
using gdbtest::Packet;
using sim::gdb::SessionEnd;

// What one scripted conversation left behind. The replies are unescaped payloads without acks, so
// a test of acks or retransmission has to look at the raw bytes in sent.
struct Talked {
  std::vector<std::string> replies;
  SessionEnd end;
  std::string sent;
  std::size_t unread = 0;  // chunks the server never asked for
};

// Runs a whole session: Serve returns only when the session has ended, and the results are copied
// out before the transport goes. The target belongs to the caller, so a test can set it up
// beforehand and inspect its memory, counters and programmed blocks afterwards.
Talked Talk(FakeTarget& target, std::deque<gdbtest::Chunk> chunks) {
  gdbtest::ScriptedTransport transport(std::move(chunks));
  sim::gdb::Session session(target, transport);
  Talked t;
  t.end = session.Serve();
  t.sent = transport.sent;
  t.replies = gdbtest::Packets(transport.sent);
  t.unread = transport.left();
  return t;
}

std::string Reply(const std::string& request) {
  FakeTarget target;
  const Talked t = Talk(target, {Packet(request)});
  return t.replies.empty() ? "<none>" : t.replies.front();
}

struct Exchange {
  const char* request;
  const char* reply;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failure would print the struct's raw bytes.
void PrintTo(const Exchange& e, std::ostream* out) { *out << e.request; }

class Answers : public ::testing::TestWithParam<Exchange> {};

// "3_m20000000_4" for the fourth case, "m20000000,4".
std::string CaseName(const ::testing::TestParamInfo<Exchange>& info) {
  // The index keeps names unique, as GoogleTest requires: ? and ! both turn into a single
  // underscore, yet become 1__ and 15__ in the first suite.
  std::string name = std::to_string(info.index) + "_";
  // Test names may hold only letters, digits and underscores. The cast matters because isalnum is
  // undefined for a negative char.
  for (const char c : std::string_view(info.param.request).substr(0, 24))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// The request is printed again on failure because the case name is cut to 24 characters and has
// its punctuation replaced.
TEST_P(Answers, AsTheProtocolDefines) { EXPECT_EQ(Reply(GetParam().request), GetParam().reply) << GetParam().request; }

// Numbers in these packets are hex, so PacketSize=4000 is 16384 bytes. An unknown object such as
// exec-file gets the empty reply, but an unknown annex of a supported object gets E00.
INSTANTIATE_TEST_SUITE_P(
    Queries, Answers,
    ::testing::Values(
        Exchange{"qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+",
                 "PacketSize=4000;qXfer:features:read+;qXfer:memory-map:read+;swbreak+;hwbreak+;vContSupported+"},
        Exchange{"?", "T05thread:1;"}, Exchange{"qAttached", "1"}, Exchange{"qAttached:1", "1"},
        Exchange{"qC", "QC1"}, Exchange{"qfThreadInfo", "m1"}, Exchange{"qsThreadInfo", "l"},
        Exchange{"vCont?", "vCont;c;C;s;S"}, Exchange{"Hg0", "OK"}, Exchange{"T1", "OK"},
        // Unsupported packets get the empty reply.
        Exchange{"vMustReplyEmpty", ""}, Exchange{"qTStatus", ""}, Exchange{"Z5,100,2", ""}, Exchange{"Zx,1,1", ""},
        Exchange{"qXfer:exec-file:read::0,100", ""}, Exchange{"!", ""},
        Exchange{"qXfer:features:read:other.xml:0,100", "E00"}), CaseName);

// Values travel in target byte order, little-endian here: pf is register 15, the pc, and 00010000
// reads as 0x100. Register numbers are hex too, so p27 is the last of 40 and p28 is refused; p11
// is a double, hence 16 digits. E01 answers a request that does not parse or whose data does not
// fit its length, E02 an address that cannot be read or written. A read that starts in RAM and
// runs past its end is shortened, not refused: 0x20007ffe leaves two bytes before 0x20008000.
INSTANTIATE_TEST_SUITE_P(
    RegistersAndMemory, Answers,
    ::testing::Values(
        Exchange{"pf", "00010000"}, Exchange{"p10", "10000000"}, Exchange{"p11", "1100000000000000"},
        Exchange{"p27", "27000000"}, Exchange{"p28", "E01"}, Exchange{"pzz", "E01"},
        Exchange{"P0=78563412", "OK"}, Exchange{"P0=7856", "E01"}, Exchange{"P0", "E01"},
        Exchange{"m20000000,4", "00000000"}, Exchange{"m0,2", "ffff"}, Exchange{"m1000000,1", "a5"},
        Exchange{"m20007ffe,4", "0000"},  // up to the end of RAM
        Exchange{"m30000000,4", "E02"}, Exchange{"mffffffff,2", "E02"},
        Exchange{"M20000000,2:abcd", "OK"}, Exchange{"M0,1:00", "E02"},  // flash: only through vFlash*
        Exchange{"M1000000,1:00", "E02"}, Exchange{"M20000000,2:abc", "E01"}, Exchange{"M20000000,1:abcd", "E01"},
        Exchange{"X20000000,0:", "OK"}, Exchange{"X20000000,2:ab", "OK"}, Exchange{"X20000000,2:a}", "E01"},
        Exchange{"X0,1:a", "E02"}), CaseName);

// A known packet with bad arguments must get an error, since the empty reply would tell GDB that
// the packet is not supported. The address 123456789 has nine digits and overflows 32 bits, and a
// watchpoint of length 0 covers nothing.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Answers,
    ::testing::Values(Exchange{"m", "E01"}, Exchange{"m1", "E01"}, Exchange{"mzz,1", "E01"},
                      Exchange{"m123456789,1", "E01"}, Exchange{"M", "E01"}, Exchange{"X1,1", "E01"},
                      Exchange{"Z0", "E01"}, Exchange{"Z0,", "E01"}, Exchange{"Z2,20000000,0", "E01"},
                      Exchange{"G00", "E01"}, Exchange{"czz", "E01"},
                      Exchange{"vCont;x", "E01"}, Exchange{"vCont;", "E01"}, Exchange{"qRcmd,zz", "E01"},
                      Exchange{"qXfer:features:read:target.xml:zz", "E01"}, Exchange{"vFlashWrite:0", "E01"}), CaseName);

// A byte takes two hex digits, so a full packet of 0x4000 characters carries 0x2000 bytes. The
// fake's 0x8000 bytes of RAM are more than that, so it is the packet size and not the end of RAM
// that cuts the reply.
TEST(Session, ReadsOfAnyLengthAreClampedToThePacketSize) {
  const std::string reply = Reply("m20000000,ffffffff");
  EXPECT_EQ(reply.size(), sim::gdb::kPacketSize);
  EXPECT_EQ(reply.find_first_not_of('0'), std::string::npos);
}

TEST(Session, RegistersWrittenWithGReadBackWithP) {
  FakeTarget target;
  // Read from another target of the same kind, which starts with the same register values.
  const std::string g = Reply("g");
  // 17 four-byte registers, 16 doubles and 7 more four-byte registers: 224 bytes, or 448 hex
  // digits.
  ASSERT_EQ(g.size(), (17 * 4 + 16 * 8 + 7 * 4) * 2u);
  std::string changed = g;
  // The pc has 15 four-byte registers before it at 8 digits each, so it starts at digit 120. The
  // new digits mean 0x11223344 in little-endian order.
  changed.replace(15 * 8, 8, "44332211");  // pc
  const Talked t = Talk(target, {Packet("G" + changed), Packet("pf"), Packet("g")});
  ASSERT_GE(t.replies.size(), 3u);
  EXPECT_EQ(t.replies[0], "OK");
  EXPECT_EQ(t.replies[1], "44332211");
  EXPECT_EQ(t.replies[2], changed);
}

TEST(Session, BadChecksumIsNakedAndAnswerIsSentAgainOnNak) {
  FakeTarget target;
  // The chunks are written out by hand, because Packet would add an ack and a correct checksum.
  // The right sum for qC is b4, so 00 must fail.
  const Talked t = Talk(target, {{"$qC#00"}, {sim::gdb::Frame("qC")}, {"-"}, {"+"}});
  EXPECT_EQ(t.sent.substr(0, 2), "-+");  // NAK for the bad one, ack for the good one
  const std::string reply = sim::gdb::Frame("QC1");
  // The reply appears exactly twice: once for the request and once for the NAK. The final ack
  // brings out nothing more.
  EXPECT_EQ(t.sent.substr(2), reply + reply);
}

TEST(Session, InterruptByteInsideAPacketIsData) {
  FakeTarget target;
  // 0x23 ('#') escaped is 0x03: inside a packet it is not an interrupt.
  const Talked t = Talk(target, {Packet("X20000000,1:}\x03")});
  EXPECT_EQ(t.replies.at(0), "OK");
  // The stored byte is 0x03 XOR 0x20, so the escape was undone before the write.
  EXPECT_EQ(target.ram()[0], 0x23);
}

TEST(Session, OversizedPacketIsAckedAndRefused) {
  FakeTarget target;
  // The command's own 12 characters already push the packet over the limit. Its checksum is
  // correct, so the refusal comes from the length alone, and the qC after it shows that the
  // session goes on.
  const Talked t = Talk(target, {Packet("M20000000,1:" + std::string(sim::gdb::kPacketSize, 'a')), Packet("qC")});
  EXPECT_EQ(t.sent.front(), '+');
  EXPECT_EQ(t.sent.find('-'), std::string::npos);  // no NAK: sent again, it would be refused again
  ASSERT_EQ(t.replies.size(), 2u);
  EXPECT_EQ(t.replies[0], "E01");
  EXPECT_EQ(t.replies[1], "QC1");
}

TEST(Session, StepRunsOneInstruction) {
  FakeTarget target;
  // In vCont;s:1;c the step applies to thread 1 and the c to any other thread; as thread 1 is the
  // only one, this is a step. Two steps of two bytes take the pc from 0x100 to 0x104.
  const Talked t = Talk(target, {Packet("s"), Packet("vCont;s:1;c"), Packet("pf")});
  ASSERT_GE(t.replies.size(), 3u);
  EXPECT_EQ(t.replies[0], "T05thread:1;");
  EXPECT_EQ(t.replies[1], "T05thread:1;");
  EXPECT_EQ(t.replies[2], "04010000");
}

TEST(Session, BreakpointStopsBeforeItsInstructionAndContinueGoesOnFromIt) {
  FakeTarget target;
  // The second c starts on the breakpoint at 0x180 and has to get past it, or the core would never
  // reach 0x1a0. After the stop there, z0 is answered with OK as reply 5, and the last c runs to
  // the exit.
  const Talked t = Talk(target, {Packet("Z1,180,2"), Packet("Z0,1a0,2"), Packet("c"), Packet("pf"), Packet("c"),
                                 Packet("z0,1a0,2"), Packet("c")});
  ASSERT_EQ(t.replies.size(), 7u);
  EXPECT_EQ(t.replies[2], "T05hwbreak:;thread:1;");
  // The pc is still 0x180, so the instruction under the breakpoint has not run yet.
  EXPECT_EQ(t.replies[3], "80010000");
  EXPECT_EQ(t.replies[4], "T05swbreak:;thread:1;");
  EXPECT_EQ(t.replies[6], "W00");
  EXPECT_EQ(t.end.how, SessionEnd::How::Exited);
  EXPECT_EQ(t.end.exit_code, FakeTarget::kExitCode);
}

TEST(Session, ContinueAtAnAddress) {
  FakeTarget target;
  // The address after c is hex and becomes the pc before the run, eight two-byte instructions
  // short of the breakpoint at 0x1f0.
  const Talked t = Talk(target, {Packet("Z1,1f0,2"), Packet("c1e0"), Packet("pf")});
  ASSERT_EQ(t.replies.size(), 3u);
  EXPECT_EQ(t.replies[1], "T05hwbreak:;thread:1;");
  EXPECT_EQ(t.replies[2], "f0010000");
}

// A watchpoint to insert, the direction of the access the core then makes, and the reply expected
// to the continue, where W00 means that the program ran to its exit without a stop.
struct WatchCase {
  const char* insert;
  bool write;
  const char* reply;
};

void PrintTo(const WatchCase& c, std::ostream* out) { *out << c.insert; }

class Watch : public ::testing::TestWithParam<WatchCase> {};

TEST_P(Watch, StopsAfterTheAccessAndNamesItsKind) {
  FakeTarget target;
  // The instruction at 0x110 accesses the four bytes 0x20000010 to 0x20000013. Each case places
  // its watchpoint around this range.
  target.accesses[0x110] = {0x20000010, 4, GetParam().write};
  const Talked t = Talk(target, {Packet(GetParam().insert), Packet("c"), Packet("pf")});
  ASSERT_GE(t.replies.size(), 2u);
  EXPECT_EQ(t.replies[1], GetParam().reply);
  // After W00 the program has ended, so there is no stop whose pc could be checked.
  if (t.replies[1] != "W00") {
    EXPECT_EQ(t.replies.at(2), "12010000");  // the pc after the access
  }
}

// The address reported is the first byte that watchpoint and access share, that is the higher of
// the two starts. Z2,20000012,1 begins inside the access and reports 20000012; Z2,2000000c,8
// begins below it and reports 20000010. The kind must match the direction too, with Z4 taking
// both.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Watch,
    ::testing::Values(WatchCase{"Z2,20000012,1", true, "T05watch:20000012;thread:1;"},
                      WatchCase{"Z2,2000000c,8", true, "T05watch:20000010;thread:1;"},
                      WatchCase{"Z3,20000010,4", false, "T05rwatch:20000010;thread:1;"},
                      WatchCase{"Z4,20000013,1", false, "T05awatch:20000013;thread:1;"},
                      WatchCase{"Z4,20000010,4", true, "T05awatch:20000010;thread:1;"},
                      WatchCase{"Z3,20000010,4", true, "W00"},    // a read watchpoint ignores writes
                      WatchCase{"Z2,20000010,4", false, "W00"},   // and a write watchpoint reads
                      WatchCase{"Z2,20000014,4", true, "W00"},    // just above the access
                      WatchCase{"Z2,2000000c,4", true, "W00"}),  // just below it
    [](const auto& test) { return "Case" + std::to_string(test.index); });

TEST(Session, InterruptStopsARunningCore) {
  FakeTarget target;
  // The core never exits by itself here, so only the interrupt or the instruction limit can end a
  // run.
  target.spin = true;
  target.limit = 1000;
  // The ack arrives while the core runs and must not stop it; only the 0x03 does, reported as
  // signal 2 (SIGINT) instead of the 5 (SIGTRAP) of a step or breakpoint.
  const Talked t = Talk(target, {Packet("c"), gdbtest::Running("+"), gdbtest::Running("\x03")});
  ASSERT_GE(t.replies.size(), 1u);
  EXPECT_EQ(t.replies[0], "T02thread:1;");
  // Then the client went away: the run goes on to its end, the limit here.
  EXPECT_EQ(t.end.how, SessionEnd::How::Disconnected);
  EXPECT_EQ(t.end.exit_code, FakeTarget::kLimitExitCode);
}

TEST(Session, PacketsSentWhileTheCoreRunsAreKeptOnlyUpToABound) {
  FakeTarget target;
  target.spin = true;
  target.limit = 1000;
  std::string flood;
  // All 1000 packets arrive in a single chunk while the core runs. They are answered only after
  // the stop, and those beyond the bound get no reply.
  for (int i = 0; i < 1000; ++i) flood += Packet("qC").bytes;
  const Talked t = Talk(target, {Packet("c"), gdbtest::Running(flood), gdbtest::Running("\x03")});
  ASSERT_GE(t.replies.size(), 1u);
  EXPECT_EQ(t.replies[0], "T02thread:1;");
  EXPECT_EQ(t.replies.size(), 1u + 64u);  // the stop, then the 64 packets kept
}

TEST(Session, ClientGoneWhileRunningEndsAsDetachWithoutItsBreakpoints) {
  FakeTarget target;
  // The breakpoint at 0x180 lies on the way to the exit. If it stayed set, the core would stop
  // there with no client left to continue it. The trailing qC is never delivered, because the
  // transport drops the rest of its script at a Gone chunk.
  const Talked t = Talk(target, {Packet("Z1,180,2"), Packet("Z2,20000000,4"), Packet("c"), gdbtest::kGoneWhileRunning,
                                 Packet("qC")});
  EXPECT_EQ(t.end.how, SessionEnd::How::Disconnected);
  EXPECT_EQ(t.end.exit_code, FakeTarget::kExitCode);
  // Instructions are two bytes long, so this count means that each one from start to exit ran
  // once.
  EXPECT_EQ(target.instructions, (FakeTarget::kExitPc - FakeTarget::kStartPc) / 2);
}

TEST(Session, DetachRunsToTheEnd) {
  FakeTarget target;
  // Detach has to drop the breakpoint at 0x180 as well, or the run to the end would stop at it.
  const Talked t = Talk(target, {Packet("Z1,180,2"), Packet("D"), Packet("qC")});
  ASSERT_EQ(t.replies.size(), 2u);
  EXPECT_EQ(t.replies[1], "OK");
  EXPECT_EQ(t.end.how, SessionEnd::How::Detached);
  EXPECT_EQ(t.end.exit_code, FakeTarget::kExitCode);
  // The server reads nothing after the detach, so the qC stays in the script.
  EXPECT_EQ(t.unread, 1u);
}

TEST(Session, KillStopsWhereTheCoreIs) {
  FakeTarget target;
  // Unlike a detach, a kill does not let the program finish: the count stays at the one stepped
  // instruction, there is no exit code, and the c is never read.
  const Talked t = Talk(target, {Packet("s"), Packet("k"), Packet("c")});
  EXPECT_EQ(t.end.how, SessionEnd::How::Killed);
  EXPECT_FALSE(t.end.exit_code);
  EXPECT_EQ(target.instructions, 1u);
  EXPECT_EQ(t.unread, 1u);
}

// Reads as GDB does, piece by piece. Every piece comes from a new session, which works because the
// description does not depend on session state.
TEST(Session, TargetDescriptionReadInPiecesIsWhole) {
  FakeTarget target;
  std::string xml;
  // Offset and length are sent in hex and count bytes of the plain document, before escaping. The
  // upper bound only ends the loop if the server never marks a piece as the last.
  for (unsigned offset = 0; offset < 100'000; offset += 0x100) {
    char request[64];
    std::snprintf(request, sizeof request, "qXfer:features:read:target.xml:%x,100", offset);
    const std::string reply = Reply(request);
    ASSERT_FALSE(reply.empty());
    // The first character is a marker and not part of the document: m means that more follows, l
    // that this is the last piece. The text is added before the marker is tested, so the last
    // piece is kept.
    xml += reply.substr(1);
    if (reply[0] == 'l') break;
    ASSERT_EQ(reply[0], 'm');
  }
  EXPECT_EQ(xml, sim::gdb::TargetXml());
  for (const auto& r : sim::gdb::kRegisters) EXPECT_NE(xml.find(std::string("name=\"") + r.name + "\""), std::string::npos);
  EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.m-profile\">"), std::string::npos);
  EXPECT_NE(xml.find("<reg name=\"fpscr\" bitsize=\"32\" regnum=\"33\" type=\"int\" group=\"float\"/>"), std::string::npos);
}

TEST(Session, MemoryMapNamesFlashWithItsEraseBlock) {
  // The requested length exceeds the whole map, so one reply holds all of it and is marked l.
  const std::string reply = Reply("qXfer:memory-map:read::0,fff");
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply[0], 'l');
  EXPECT_NE(reply.find("<memory type=\"flash\" start=\"0x0\" length=\"0x1000\">"
                       "<property name=\"blocksize\">0x400</property></memory>"),
            std::string::npos);
  EXPECT_NE(reply.find("<memory type=\"rom\" start=\"0x1000000\" length=\"0x100\"/>"), std::string::npos);
  EXPECT_NE(reply.find("<memory type=\"ram\" start=\"0x20000000\" length=\"0x8000\"/>"), std::string::npos);
  // An offset past the end is no error: the answer is an empty last piece.
  EXPECT_EQ(Reply("qXfer:memory-map:read::10000,10"), "l");
}

TEST(Session, LoadWritesErasedBlocksAtFlashDone) {
  FakeTarget target;
  // The erase covers 0x400 to 0xbff. The data in the first write unescapes to 01 23 7d, and the
  // second write fills the last two bytes of the erased range, 0xbfe and 0xbff.
  const Talked t = Talk(target, {Packet("vFlashErase:400,800"), Packet("vFlashWrite:410:\x01}\x03}]"),
                                 Packet("vFlashWrite:bfe:\x07\x08"), Packet("m410,3"), Packet("vFlashDone"),
                                 Packet("m40e,6"), Packet("mbfe,3")});
  ASSERT_EQ(t.replies.size(), 7u);
  EXPECT_EQ(t.replies[0], "OK");
  EXPECT_EQ(t.replies[1], "OK");
  EXPECT_EQ(t.replies[2], "OK");
  EXPECT_EQ(t.replies[3], "ffffff");  // nothing written before vFlashDone
  EXPECT_EQ(t.replies[4], "OK");
  // From 0x40e: two erased bytes, the three written at 0x410, and one more erased byte.
  EXPECT_EQ(t.replies[5], "ffff01237dff");
  EXPECT_EQ(t.replies[6], "0708ff");
  ASSERT_EQ(target.programmed.size(), 1u);  // the two blocks in one write
  EXPECT_EQ(target.programmed[0].first, 0x400u);
  EXPECT_EQ(target.programmed[0].second.size(), 0x800u);
}

// Flash requests that parse but cannot be carried out get E03. The fake's flash ends at 0x1000 and
// has blocks of 0x400, so c00,800 would reach 0x1400. A vFlashDone with nothing pending is
// accepted.
INSTANTIATE_TEST_SUITE_P(
    FlashErrors, Answers,
    ::testing::Values(Exchange{"vFlashWrite:0:\x01", "E03"},          // not erased
                      Exchange{"vFlashErase:10,400", "E03"},          // not on a block boundary
                      Exchange{"vFlashErase:0,10", "E03"},            // not whole blocks
                      Exchange{"vFlashErase:c00,800", "E03"},         // past the end of flash
                      Exchange{"vFlashErase:20000000,400", "E03"},    // not flash
                      Exchange{"vFlashErase:0,0", "E03"}, Exchange{"vFlashDone", "OK"}), CaseName);

TEST(Session, FlashWriteBeyondTheErasedBlockIsRefused) {
  FakeTarget target;
  // The two bytes fall on 0x3ff and 0x400, on either side of the block's end.
  const Talked t = Talk(target, {Packet("vFlashErase:0,400"), Packet("vFlashWrite:3ff:\x01\x02"), Packet("vFlashDone")});
  ASSERT_EQ(t.replies.size(), 3u);
  EXPECT_EQ(t.replies[1], "E03");
  // The write is refused as a whole: the byte at 0x3ff, which was erased, stays 0xFF too.
  EXPECT_EQ(target.programmed.at(0).second, std::vector<std::uint8_t>(0x400, 0xFF));
}

// A monitor command travels as hex in qRcmd, and its output comes back as hex in an O packet.
std::string Rcmd(std::string_view command) { return "qRcmd," + sim::gdb::ToHex(command); }
std::string Console(std::string_view text) { return "O" + sim::gdb::ToHex(text); }

TEST(Session, MonitorCommandsAnswerWithConsoleOutput) {
  FakeTarget target;
  // The step moves the pc off 0x100, so the reset has something to undo. The two spaces in the
  // first command check that its words are split on any run of blanks.
  const Talked t = Talk(target, {Packet("s"), Packet(Rcmd("reset  halt")), Packet(Rcmd("report")),
                                 Packet(Rcmd("halt")), Packet(Rcmd("frobnicate"))});
  // One stop reply for the step, then console text and a closing OK for each of the four commands.
  // An unknown command also ends in OK, with the complaint as text.
  ASSERT_EQ(t.replies.size(), 9u);
  EXPECT_EQ(t.replies[1], Console("core and peripherals reset, SRAM kept; halted at the reset vector, pc 0x100, sp 0x0\n"
                                  "GDB shows the registers it read before until \"maint flush register-cache\" or the "
                                  "next stop\n"));
  EXPECT_EQ(t.replies[2], "OK");
  EXPECT_EQ(target.resets, 1u);
  EXPECT_EQ(t.replies[3], Console("fake report\n"));
  EXPECT_EQ(t.replies[4], "OK");
  EXPECT_EQ(t.replies[5], Console("the core is halted already, at pc 0x100, sp 0x0\n"));
  EXPECT_EQ(t.replies[6], "OK");
  EXPECT_EQ(t.replies[7], Console("unknown monitor command \"frobnicate\"; \"monitor help\" lists them\n"));
  EXPECT_EQ(t.replies[8], "OK");
}

TEST(Session, ResetRunsTheCoreBetweenPacketsUntilHalt) {
  FakeTarget target;
  target.spin = true;
  target.limit = 1'000'000;
  // The core runs from the reset until a packet comes; served, it runs on
  // until the halt. The script's packets while it runs are marked so.
  const Talked t = Talk(target, {Packet(Rcmd("reset")), gdbtest::Running(Packet("qC").bytes),
                                 gdbtest::Running(Packet(Rcmd("halt")).bytes), Packet("qC")});
  // Text and OK for the reset, QC1, text and OK for the halt, and QC1 again. The last qC is not
  // marked as sent while running, so the transport hands it over only once the server waits, which
  // shows that the core has halted.
  ASSERT_EQ(t.replies.size(), 6u);
  EXPECT_EQ(t.replies[0], Console("core and peripherals reset, SRAM kept; running from the reset vector until "
                                  "\"monitor halt\"\n"));
  EXPECT_EQ(t.replies[2], "QC1");
  // Only the start of the text is compared, since the pc at the halt depends on how far the core
  // had run.
  EXPECT_EQ(t.replies[3].rfind(Console("halted at pc 0x"), 0), 0u) << t.replies[3];
  EXPECT_EQ(t.replies[5], "QC1");
  EXPECT_EQ(t.end.how, SessionEnd::How::Disconnected);
  EXPECT_EQ(t.end.exit_code, FakeTarget::kLimitExitCode);
}

struct PointCase {
  std::vector<std::string> inserts;  // the last one's reply is checked
  const char* reply;
};

void PrintTo(const PointCase& c, std::ostream* out) { *out << c.inserts.back() << " after " << c.inserts.size() - 1; }

class Comparators : public ::testing::TestWithParam<PointCase> {};

// The packets share one session, so comparators taken by earlier ones count against the last. The
// earlier ones must all get OK, or the last reply would prove nothing.
TEST_P(Comparators, AreCountedAsTheCoreHasThem) {
  FakeTarget target;
  std::deque<gdbtest::Chunk> chunks;
  for (const std::string& p : GetParam().inserts) chunks.push_back(Packet(p));
  const Talked t = Talk(target, chunks);
  ASSERT_EQ(t.replies.size(), GetParam().inserts.size());
  for (std::size_t i = 0; i + 1 < t.replies.size(); ++i) EXPECT_EQ(t.replies[i], "OK") << GetParam().inserts[i];
  EXPECT_EQ(t.replies.back(), GetParam().reply);
}

// Requests for six points two bytes apart, as many as there are breakpoint comparators: base 0x100
// gives 0x100 to 0x10a, so 0x104 in the cases below is already set.
std::vector<std::string> Six(const char* type, unsigned base) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < 6; ++i) {
    char p[32];
    std::snprintf(p, sizeof p, "%s,%x,2", type, base + 2 * i);
    out.push_back(p);
  }
  return out;
}

std::vector<std::string> Then(std::vector<std::string> v, std::initializer_list<const char*> more) {
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

// Breakpoints have six comparators and watchpoints four of their own, so one kind cannot use up
// the other's. Setting a point again takes nothing new, while a fifth watchpoint gets E04 until
// one is removed. Removal goes by type as well as address: z0 at 0x100 is answered OK but leaves
// the hardware breakpoint and its comparator in place.
INSTANTIATE_TEST_SUITE_P(
    BreakAndWatch, Comparators,
    ::testing::Values(PointCase{Then(Six("Z1", 0x100), {"Z1,200,2"}), "E04"},   // the seventh hardware breakpoint
                      PointCase{Then(Six("Z1", 0x100), {"Z1,104,2"}), "OK"},    // one already set
                      PointCase{Then(Six("Z1", 0x100), {"Z0,104,2"}), "OK"},    // shares its address's comparator
                      PointCase{Then(Six("Z0", 0x100), {"Z1,200,2"}), "E04"},   // software in flash take them too
                      PointCase{Then(Six("Z0", 0x100), {"Z0,200,2"}), "E04"},
                      PointCase{Then(Six("Z1", 0x100), {"Z0,20000000,2"}), "OK"},  // SRAM: planted, none taken
                      PointCase{Then(Six("Z1", 0x100), {"z1,100,2", "Z1,200,2"}), "OK"},  // one freed
                      PointCase{Then(Six("Z1", 0x100), {"z0,100,2", "Z1,200,2"}), "E04"},  // a software one not there
                      PointCase{{"Z2,20000000,4", "Z3,20000004,4", "Z4,20000008,4", "Z2,2000000c,1", "Z2,20000010,4"}, "E04"},
                      PointCase{{"Z2,20000000,4", "Z3,20000004,4", "Z4,20000008,4", "Z2,2000000c,1", "Z3,20000004,4"}, "OK"},
                      PointCase{{"Z2,20000000,4", "Z3,20000004,4", "Z4,20000008,4", "Z2,2000000c,1", "z4,20000008,4",
                                 "Z2,20000010,4"}, "OK"},
                      PointCase{Then(Six("Z1", 0x100), {"Z2,20000000,4"}), "OK"}),  // two units
    [](const auto& test) { return "Case" + std::to_string(test.index); });

}  // namespace
