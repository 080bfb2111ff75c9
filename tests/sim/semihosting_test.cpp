// Semihosting: the fixture's bytes and exit status on fwsim --semihosting
// and on QEMU's mps2-an386 with semihosting (QEMU is the evidence), the
// console's input, and the calls one by one on a memory of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "sim/cli/exit_codes.h"
#include "sim/semihosting.h"
#include "sim_test_support.h"

namespace {

using namespace sim::semihost;

// The path is quoted here, but args goes in as raw shell text, so callers can add redirections and
// must quote their own paths.
std::string Fwsim(const std::string& args) { return std::string("'" FWSIM "' ") + args; }

// False in a build without FW_QEMU_SECOND_OPINION, whatever is installed. Otherwise the shell
// prints "yes" only when it finds the program, so empty output means it is missing.
bool QemuHere() {
#ifndef FW_QEMU_SECOND_OPINION
  return false;
#else
  return !simtest::RunCommand("command -v qemu-system-arm >/dev/null && echo yes").out.empty();
#endif
}

// QEMU's semihosting console on its standard output and input (a chardev
// on stdio): without it QEMU 7.2 writes SYS_WRITE0 and SYS_WRITEC to its
// standard error and ":tt" to its standard output.
simtest::Command OnQemu(const std::string& elf) {
  // The 30 s kill keeps a guest that never exits from hanging the test. Input from /dev/null ends
  // at once, and dropping standard error leaves only the console's bytes to compare.
  return simtest::RunCommand(
      "timeout -s KILL 30 qemu-system-arm -M mps2-an386 -nographic -monitor none -serial none -chardev stdio,id=shc "
      "-semihosting-config enable=on,target=native,chardev=shc -kernel '" + elf + "' </dev/null 2>/dev/null");
}

TEST(Semihosting, TheFixturePrintsTheSameBytesAndExitsAsOnQemu) {
  const std::string elf = simtest::Fixture("semihosting_hello");
  const auto board = simtest::RunCommand(Fwsim("--semihosting '" + elf + "' </dev/null 2>/dev/null"));
  EXPECT_EQ(board.status, 3) << "SYS_EXIT_EXTENDED's code";
  // rfind from position 0 can match only at the start, so this is a prefix test; what follows the
  // three lines is held to the two checks below.
  EXPECT_EQ(board.out.rfind("hello from semihosting\nc\nwritten with SYS_WRITE\n", 0), 0u) << board.out;
  EXPECT_EQ(board.out.find("FAILED"), std::string::npos) << board.out;
  // The skip comes after the checks on fwsim's own run, so those still count on a machine without
  // QEMU.
  if (!QemuHere()) GTEST_SKIP() << "qemu-system-arm missing (scripts/deps.sh installs it), or a sanitizer build";
  const auto qemu = OnQemu(elf);
  EXPECT_EQ(qemu.status, board.status);
  EXPECT_EQ(qemu.out, board.out);
}

TEST(Semihosting, ReadsTheConsoleFromStandardInput) {
  const std::string elf = simtest::Fixture("semihosting_echo");
  // The doubled backslash leaves \n for the shell's printf to turn into a line feed. "abc" and the
  // line feed make the status 4; "rest" must stay unread.
  const auto line = simtest::RunCommand("printf 'abc\\nrest' | " + Fwsim("--semihosting '" + elf + "' 2>/dev/null"));
  EXPECT_EQ(line.out, "abc\n");
  EXPECT_EQ(line.status, 4) << "the bytes read, up to the line feed";
  const auto none = simtest::RunCommand(Fwsim("--semihosting '" + elf + "' </dev/null 2>/dev/null"));
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.status, 0) << "SYS_READC gives -1 at the end of input";
}

TEST(Semihosting, WithoutTheOptionTheCallIsABreakpointWithNoDebugger) {
  // The fault line goes to standard error, and RunCommand captures standard output alone, hence
  // 2>&1.
  const auto run = simtest::RunCommand(Fwsim("--report '" + simtest::Fixture("semihosting_hello") + "' 2>&1"));
  EXPECT_EQ(run.status, sim::kExitParkedInHandler);
  EXPECT_NE(run.out.find("fault: bkpt without a debugger, by `bkpt #0xab`"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("hello from"), std::string::npos) << run.out;
}

// ---- The calls on a memory of the test's own ----------------------------------------------

class Memory : public sim::SemihostingMemory {
 public:
  // Readable and writable from kBase on, nothing below.
  static constexpr std::uint32_t kBase = 0x1000;
  bool Read(std::uint32_t address, void* out, std::uint32_t size) override {
    // The base is tested first because the unsigned subtraction would wrap for a lower address
    // such as 0x10. With 8 bytes held, 4 bytes at 0x1006 are refused, as 6 + 4 is over 8.
    if (address < kBase || address - kBase + size > bytes.size()) return false;
    std::memcpy(out, bytes.data() + (address - kBase), size);
    return true;
  }
  bool Write(std::uint32_t address, const void* in, std::uint32_t size) override {
    if (address < kBase || address - kBase + size > bytes.size()) return false;
    std::memcpy(bytes.data() + (address - kBase), in, size);
    return true;
  }
  // Appends the words low byte first and returns the address of the first: 0x20023 is stored as 23
  // 00 02 00. Earlier addresses stay good when the vector grows, since they are offsets from kBase
  // and not pointers.
  std::uint32_t Put(const std::vector<std::uint32_t>& words) {
    const auto at = static_cast<std::uint32_t>(kBase + bytes.size());
    for (std::uint32_t w : words)
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    return at;
  }
  // No terminating zero is added, so callers pass the length themselves. The next block follows
  // directly and may be unaligned: after ":tt" at 0x1000 it starts at 0x1003.
  std::uint32_t PutText(const std::string& text) {
    const auto at = static_cast<std::uint32_t>(kBase + bytes.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    return at;
  }
  std::vector<std::uint8_t> bytes;
};

// The callbacks capture this, so a Host must stay where it was built and not be copied or moved.
// The strings and read are declared before semihosting, so they exist before it and outlive it.
struct Host {
  std::string out, err, notes, input;
  std::size_t read = 0;
  // The cast to unsigned char keeps an input byte of 0xFF at 255, distinct from the -1 that marks
  // the end of input.
  sim::Semihosting semihosting{sim::SemihostingIo{
      [this](std::string_view b) { out += b; }, [this](std::string_view b) { err += b; },
      [this] { return read < input.size() ? static_cast<unsigned char>(input[read++]) : -1; },
      [this](const std::string& line) { notes += line + "\n"; }}};
  Memory memory;
  sim::Semihosting::Answer Call(std::uint32_t op, std::uint32_t arg, sim::Time now = 0) {
    return semihosting.Call(op, arg, now, memory);
  }
};

// The name goes into memory first because the parameter block holds its address, then the mode and
// the length. The result is r0: a handle, or kFailed.
std::uint32_t Open(Host& h, const std::string& name, std::uint32_t mode) {
  const std::uint32_t text = h.memory.PutText(name);
  return h.Call(kOpen, h.memory.Put({text, mode, static_cast<std::uint32_t>(name.size())})).r0;
}

TEST(SemihostingCalls, TheConsoleOpensByModeAndWritesToItsStream) {
  Host h;
  struct Row {
    std::uint32_t mode, handle;
  };
  for (const Row& r : {Row{0, kStdin}, Row{1, kStdin}, Row{4, kStdout}, Row{7, kStdout}, Row{8, kStderr}})
    EXPECT_EQ(Open(h, ":tt", r.mode), r.handle) << "mode " << r.mode;
  EXPECT_EQ(Open(h, "notes.txt", 4), kFailed) << "host files are not opened";
  // Each kErrno call here reads the error of the failure just before it, so the order of these
  // lines matters.
  EXPECT_EQ(h.Call(kErrno, 0).r0, kEnoent);
  const std::uint32_t text = h.memory.PutText("to out, to err");
  EXPECT_EQ(h.Call(kWrite, h.memory.Put({kStdout, text, 6})).r0, 0u) << "no bytes left unwritten";
  // "to out, " is 8 bytes long, so text + 8 is where "to err" begins.
  EXPECT_EQ(h.Call(kWrite, h.memory.Put({kStderr, text + 8, 6})).r0, 0u);
  EXPECT_EQ(h.Call(kWrite, h.memory.Put({kStdin, text, 6})).r0, kFailed);
  EXPECT_EQ(h.Call(kErrno, 0).r0, kEbadf);
  EXPECT_EQ(h.out, "to out");
  EXPECT_EQ(h.err, "to err");
  EXPECT_EQ(h.Call(kIsTty, h.memory.Put({kStdout})).r0, 1u);
  EXPECT_EQ(h.Call(kClose, h.memory.Put({kStdout})).r0, 0u);
  // 0x10 lies below Memory::kBase, so Memory::Read refuses it.
  EXPECT_EQ(h.Call(kWrite0, 0x10).r0, 0u) << "an unreadable string writes nothing";
  EXPECT_EQ(h.Call(kWrite, h.memory.Put({kStdout, 0x10, 4})).r0, kFailed);
  EXPECT_EQ(h.Call(kErrno, 0).r0, kEfault);
}

TEST(SemihostingCalls, ReadTakesALineAndSaysHowManyBytesItDidNotRead) {
  Host h;
  h.input = "ab\ncd";
  // As the first thing put in memory, the buffer takes indexes 0 to 7 of bytes, which the last
  // check relies on.
  const std::uint32_t buffer = h.memory.PutText(std::string(8, '.'));
  EXPECT_EQ(h.Call(kRead, h.memory.Put({kStdin, buffer, 8})).r0, 5u) << "3 of 8: the line";
  // SYS_READC draws on the same input as SYS_READ: it takes "c", leaving only "d" for the next
  // read, hence 8 - 1 = 7 there.
  EXPECT_EQ(h.Call(kReadC, 0).r0, static_cast<std::uint32_t>('c'));
  EXPECT_EQ(h.Call(kRead, h.memory.Put({kStdin, buffer, 8})).r0, 7u) << "the last byte, then the end of input";
  EXPECT_EQ(h.Call(kReadC, 0).r0, kFailed);
  EXPECT_EQ(std::string(h.memory.bytes.begin(), h.memory.bytes.begin() + 8), "db\n.....") << "the second read wrote its one byte over the first line";
}

TEST(SemihostingCalls, TheClocksCountSimulatedTime) {
  Host h;
  // That is 12.345000678 s, or 1234.5 centiseconds, so the clock's expected 1234 also shows that
  // it rounds down.
  const sim::Time now = 12 * sim::kSecond + 345 * sim::kMillisecond + 678 * sim::kNanosecond;
  EXPECT_EQ(h.Call(kClock, 0, now).r0, 1234u) << "centiseconds";
  EXPECT_EQ(h.Call(kTime, 0, now).r0, 12u) << "seconds";
  EXPECT_EQ(h.Call(kTickFreq, 0, now).r0, 1'000'000'000u);
  // Two words are needed for the 64-bit count: 12345000678 ticks exceed 2^32, so a count cut to
  // one word would fail the comparison below.
  const std::uint32_t ticks = h.memory.Put({0, 0});
  EXPECT_EQ(h.Call(kElapsed, ticks, now).r0, 0u);
  std::uint64_t elapsed = 0;
  std::memcpy(&elapsed, h.memory.bytes.data() + (ticks - Memory::kBase), 8);
  EXPECT_EQ(elapsed, now / sim::kNanosecond);
}

TEST(SemihostingCalls, ExitGivesTheImageStatusAsQemuDoes) {
  struct Row {
    std::uint32_t op;
    std::vector<std::uint32_t> block;  // empty: SYS_EXIT's reason in r1
    std::uint32_t reason;
    int status;
  };
  // The second word of the block counts only with kApplicationExit: in the last row the 7 is
  // ignored and the status is 1.
  const Row rows[] = {
      {kExit, {}, kApplicationExit, 0},
      {kExit, {}, 0x20023, 1},  // ADP_Stopped_RunTimeErrorUnknown
      {kExitExtended, {kApplicationExit, 7}, 0, 7},
      {kExitExtended, {kApplicationExit, 0x1FF}, 0, 0xFF},  // the host keeps the low 8 bits
      {kExitExtended, {0x20023, 7}, 0, 1},
  };
  for (const Row& r : rows) {
    Host h;
    // With an empty block the argument is the reason itself; otherwise it is the address of the
    // block just stored.
    const auto a = h.Call(r.op, r.block.empty() ? r.reason : h.memory.Put(r.block));
    // An ASSERT, because the next line dereferences a.exit.
    ASSERT_TRUE(a.exit.has_value());
    EXPECT_EQ(a.exit->status(), r.status) << sim::Semihosting::Name(r.op) << " reason " << a.exit->reason;
  }
}

TEST(SemihostingCalls, AnOperationNotServedFailsAndIsNamedOnce) {
  Host h;
  constexpr std::uint32_t kSystem = 0x12, kHeapInfo = 0x16;
  EXPECT_EQ(h.Call(kSystem, 0).r0, kFailed);
  EXPECT_EQ(h.Call(kSystem, 0).r0, kFailed);
  EXPECT_EQ(h.Call(kHeapInfo, 0).r0, kFailed);
  // Three failed calls leave two lines: the repeated kSystem still returns kFailed but adds no
  // note.
  EXPECT_EQ(h.notes,
            "semihosting: SYS_SYSTEM is not served; it returns -1\n"
            "semihosting: SYS_HEAPINFO is not served; it returns -1\n");
  EXPECT_EQ(h.Call(kErrno, 0).r0, kEnosys);
}

}  // namespace
