// The protocol's framing: checksums, escapes, hex, and the reader's events.
#include <gtest/gtest.h>

#include "sim/gdb/packet.h"

namespace {

using sim::gdb::PacketReader;
using Kind = PacketReader::Event::Kind;

// Feeds a fresh reader one byte at a time, so no state carries over between calls; a byte that
// completes nothing adds no event.
std::vector<PacketReader::Event> Read(std::string_view bytes) {
  PacketReader reader;
  std::vector<PacketReader::Event> out;
  for (const char c : bytes)
    if (auto e = reader.Feed(c)) out.push_back(*e);
  return out;
}

TEST(Packet, FrameCarriesTheModulo256SumAndEscapesWhatWouldEndThePacket) {
  EXPECT_EQ(sim::gdb::Frame("OK"), "$OK#9a");
  EXPECT_EQ(sim::gdb::Frame(""), "$#00");
  // An escaped byte becomes } followed by the byte XOR 0x20, so $ (0x24) gives 0x04 and } (0x7d)
  // gives ]. The literals are split because \x04b would be read as one longer hex escape.
  EXPECT_EQ(sim::gdb::Frame("a$b#c}d*"), "$a}\x04" "b}\x03" "c}]d}\x0a#" "ec");  // sum of the escaped bytes
  const auto back = sim::gdb::Unescape("a}\x04" "b}\x03" "c}]d}\x0a");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "a$b#c}d*");
  // A closing } with no byte after it is an error, not data.
  EXPECT_FALSE(sim::gdb::Unescape("ab}"));
}

TEST(Packet, HexBothWays) {
  EXPECT_EQ(sim::gdb::ToHex(std::vector<std::uint8_t>{0x00, 0x4A, 0xFF}), "004aff");
  EXPECT_EQ(sim::gdb::FromHex("004AfF"), (std::vector<std::uint8_t>{0x00, 0x4A, 0xFF}));
  EXPECT_FALSE(sim::gdb::FromHex("abc"));
  EXPECT_FALSE(sim::gdb::FromHex("0g"));
  EXPECT_EQ(sim::gdb::ParseHex32("FFFFFFFF"), 0xFFFFFFFFu);
  EXPECT_FALSE(sim::gdb::ParseHex32("100000000"));
  EXPECT_FALSE(sim::gdb::ParseHex32(""));
  EXPECT_FALSE(sim::gdb::ParseHex32("-1"));
}

TEST(Packet, ReaderTellsPacketsAcksNaksAndInterrupts) {
  // qC sums to 0x71 + 0x43 = 0xb4 and m0,4 to 0xfd, so the last packet fails on its 00. The junk
  // between packets makes no event.
  const auto events = Read("+$qC#b4-\x03junk$m0,4#fd$m0,4#00");
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events[0].kind, Kind::Ack);
  EXPECT_EQ(events[1].kind, Kind::Packet);
  EXPECT_EQ(events[1].payload, "qC");
  EXPECT_EQ(events[2].kind, Kind::Nak);
  EXPECT_EQ(events[3].kind, Kind::Interrupt);
  EXPECT_EQ(events[4].kind, Kind::Packet);
  EXPECT_EQ(events[4].payload, "m0,4");
  EXPECT_EQ(events[5].kind, Kind::BadChecksum);
}

TEST(Packet, ReaderRestartsAtANewStartAndKeepsInterruptByteInsideAPacket) {
  // The second $ drops the unfinished qC without an event. The payload is handed over still
  // escaped.
  const auto events = Read("$qC$X0,1:}\x03#9f");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Packet);
  EXPECT_EQ(events[0].payload, "X0,1:}\x03");
  EXPECT_EQ(Read("$qC#zz").at(0).kind, Kind::BadChecksum);
}

TEST(Packet, ReaderRefusesAPacketLongerThanPacketSizeButKeepsItsChecksum) {
  // The first body is one byte over the limit, the second exactly at it, which also shows that the
  // reader recovers.
  const std::string body(sim::gdb::kPacketSize + 1, 'a');
  const auto events = Read(sim::gdb::Frame(body) + sim::gdb::Frame(body.substr(1)));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, Kind::Oversized);
  EXPECT_EQ(events[1].kind, Kind::Packet);
  EXPECT_EQ(events[1].payload.size(), sim::gdb::kPacketSize);
}

}  // namespace
