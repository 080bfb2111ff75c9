// libFuzzer harness of the GDB server's packet reader and session: bytes in
// from a client, replies out, against the fake target of tests/gdb.
//
// Input: one option byte, then the client's byte stream. Option bit 0 makes
// the target spin instead of ending its run, bit 1 lets the stream arrive
// while the core runs (so 0x03 and disconnects meet a running core), and
// bits 2-7 give the size of the chunks the stream is cut into, less one.
// Every session must end, and every byte the server sends must be an ack, a
// NAK or a well-formed packet no longer than the PacketSize it announces
// (plus the one-byte prefix of a qXfer reply).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>

#include "sim/gdb/session.h"
#include "tests/gdb/fake_target.h"
#include "tests/gdb/scripted_transport.h"

namespace {

constexpr std::uint64_t kInstructionLimit = 2000;  // bounds a run nothing interrupts

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::size_t chunk = (options >> 2) + 1u;
  std::deque<gdbtest::Chunk> chunks;
  for (std::size_t at = 1; at < size; at += chunk) {
    const std::size_t n = std::min(chunk, size - at);
    chunks.push_back({std::string(reinterpret_cast<const char*>(data + at), n), (options & 2u) != 0, false});
  }

  gdbtest::FakeTarget target;
  target.spin = (options & 1u) != 0;
  target.limit = kInstructionLimit;
  target.accesses[0x110] = {0x20000010, 4, true};
  target.accesses[0x120] = {0x20000010, 2, false};
  gdbtest::ScriptedTransport transport(std::move(chunks));
  sim::gdb::Session session(target, transport);
  const sim::gdb::SessionEnd end = session.Serve();
  Check(end.how == sim::gdb::SessionEnd::How::Killed || end.exit_code.has_value());

  const std::string& sent = transport.sent;
  std::size_t packets = 0;
  for (std::size_t at = 0; at < sent.size();) {
    if (sent[at] == '+' || sent[at] == '-') {
      ++at;
      continue;
    }
    Check(sent[at] == '$');
    const auto hash = sent.find('#', at);
    Check(hash != std::string::npos && hash + 2 < sent.size());
    at = hash + 3;
    ++packets;
  }
  const auto payloads = gdbtest::Packets(sent);
  Check(payloads.size() == packets);
  for (const std::string& p : payloads) {
    Check(p != "<bad checksum>" && p != "<unterminated>");
    Check(p.size() <= sim::gdb::kPacketSize + 1);
  }
  return 0;
}
