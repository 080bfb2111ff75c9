/*
 * Carries out an image's `bkpt 0xAB` calls against the host's console callbacks and simulated
 * time. IsSemihostingCall recognises the instruction; ServeCall then takes r0 and r1 from the
 * engine, wraps the engine in an EngineMemory and hands both values to Semihosting::Call. Call
 * picks the operation, fetches its argument block through that memory and returns either a result
 * for r0 or an exit. Failed operations leave their error in errno_, which stays until a later
 * failure replaces it.
 */
#include "sim/semihosting.h"

#include <array>
#include <cstdio>

#include "sim/memory_map.h"
#include "sim/unicorn_engine.h"

namespace sim {
namespace {

using namespace semihost;

constexpr std::uint32_t kMaxWrite0 = 1u << 20;  // a string without its terminator ends here

// The table also names operations that Call does not serve, such as 0x0A, so that the note about
// one can show SYS_SEEK and not a bare number.
struct OpName {
  std::uint32_t op;
  const char* name;
};
constexpr OpName kNames[] = {
    {0x01, "SYS_OPEN"},     {0x02, "SYS_CLOSE"},    {0x03, "SYS_WRITEC"},      {0x04, "SYS_WRITE0"},
    {0x05, "SYS_WRITE"},    {0x06, "SYS_READ"},     {0x07, "SYS_READC"},       {0x08, "SYS_ISERROR"},
    {0x09, "SYS_ISTTY"},    {0x0A, "SYS_SEEK"},     {0x0C, "SYS_FLEN"},        {0x0D, "SYS_TMPNAM"},
    {0x0E, "SYS_REMOVE"},   {0x0F, "SYS_RENAME"},   {0x10, "SYS_CLOCK"},       {0x11, "SYS_TIME"},
    {0x12, "SYS_SYSTEM"},   {0x13, "SYS_ERRNO"},    {0x15, "SYS_GET_CMDLINE"}, {0x16, "SYS_HEAPINFO"},
    {0x18, "SYS_EXIT"},     {0x20, "SYS_EXIT_EXTENDED"}, {0x30, "SYS_ELAPSED"}, {0x31, "SYS_TICKFREQ"},
};

bool IsConsole(std::uint32_t handle) { return handle == kStdin || handle == kStdout || handle == kStderr; }

}  // namespace

int ImageExit::status() const {
  if (reason != kApplicationExit) return 1;
  // Only the low byte survives: code 3 gives 3, code 256 gives 0. SYS_EXIT leaves no code and so
  // gives 0.
  return code ? static_cast<int>(*code & 0xFFu) : 0;
}

std::string ImageExit::Describe() const {
  if (reason == kApplicationExit) return "application exit, code " + std::to_string(code.value_or(0));
  char text[32];
  std::snprintf(text, sizeof text, "exit reason 0x%x", reason);
  return text + (code ? ", code " + std::to_string(*code) : std::string());
}

std::string Semihosting::Name(std::uint32_t op) {
  for (const OpName& n : kNames)
    if (n.op == op) return n.name;
  char text[32];
  std::snprintf(text, sizeof text, "operation 0x%x", op);
  return text;
}

// Used as the r0 value of a failing call: it records the error for a later SYS_ERRNO and yields
// -1. No successful call clears the error.
std::uint32_t Semihosting::Fail(std::uint32_t error) {
  errno_ = error;
  return kFailed;
}

// The answer starts with r0 at 0 and no exit, so a case that sets neither reports 0 and the run
// goes on.
Semihosting::Answer Semihosting::Call(std::uint32_t op, std::uint32_t arg, Time now, SemihostingMemory& memory) {
  // The argument block's words, read as the operation needs them.
  std::array<std::uint32_t, 3> block{};
  // n is at most 3, the size of block. When the read fails the block's contents must not be used,
  // so callers test the result first.
  const auto args = [&](std::uint32_t n) { return memory.Read(arg, block.data(), 4 * n); };
  Answer a;
  switch (op) {
    case kWriteC: {
      char c = 0;
      if (memory.Read(arg, &c, 1)) Write(kStdout, {&c, 1});
      else a.r0 = Fail(kEfault);
      break;
    }
    case kWrite0: {
      std::string text;
      char c = 0;
      // Read a byte at a time because the length is unknown: a block read could run past the end
      // of a region though the string ends before it. A byte that cannot be read ends the text
      // like a terminator, and what was gathered is still printed.
      for (std::uint32_t at = arg; text.size() < kMaxWrite0 && memory.Read(at, &c, 1) && c != 0; ++at) text += c;
      Write(kStdout, text);
      break;
    }
    case kOpen: a.r0 = args(3) ? Open(block[0], block[1], block[2], memory) : Fail(kEfault); break;
    // Closing changes no state: a console handle stays usable afterwards.
    case kClose: a.r0 = !args(1) ? Fail(kEfault) : IsConsole(block[0]) ? 0 : Fail(kEbadf); break;
    case kIsTty:
      if (!args(1)) {
        a.r0 = Fail(kEfault);
      } else if (IsConsole(block[0])) {
        a.r0 = 1;
      } else {
        errno_ = kEbadf;  // 0: not a terminal
      }
      break;
    case kWrite: {
      if (!args(3)) {
        a.r0 = Fail(kEfault);
        break;
      }
      std::string bytes(block[2], '\0');
      // The whole range is fetched first, so a bad address prints nothing.
      a.r0 = memory.Read(block[1], bytes.data(), block[2]) ? Write(block[0], bytes) : Fail(kEfault);
      break;
    }
    case kRead: a.r0 = args(3) ? Read(block[0], block[1], block[2], memory) : Fail(kEfault); break;
    case kReadC: {
      const int c = ReadConsole();
      // The end of input gives -1 without touching errno_.
      a.r0 = c < 0 ? kFailed : static_cast<std::uint32_t>(c);
      break;
    }
    case kClock: a.r0 = static_cast<std::uint32_t>(now / (10 * kMillisecond)); break;  // centiseconds
    case kTime: a.r0 = static_cast<std::uint32_t>(now / kSecond); break;
    case kElapsed: {
      const std::uint64_t ticks = now / kNanosecond;
      // Low word first: 5 s is 5,000,000,000 ticks, stored as 0x2A05F200 and then 1.
      const std::uint32_t words[2] = {static_cast<std::uint32_t>(ticks), static_cast<std::uint32_t>(ticks >> 32)};
      a.r0 = memory.Write(arg, words, sizeof words) ? 0 : Fail(kEfault);
      break;
    }
    case kTickFreq: a.r0 = static_cast<std::uint32_t>(kTicksPerSecond); break;
    case kErrno: a.r0 = errno_; break;
    // Here the argument is itself the reason; SYS_EXIT_EXTENDED instead points to a block of
    // reason and code.
    case kExit: a.exit = ImageExit{arg, std::nullopt}; break;
    case kExitExtended:
      if (args(2)) a.exit = ImageExit{block[0], block[1]};
      else a.r0 = Fail(kEfault);
      break;
    default:
      // insert reports true only for an operation not yet in the set, so a program that repeats
      // the call in a loop gets one note, while each call still fails.
      if (unserved_.insert(op).second && io_.note)
        io_.note("semihosting: " + Name(op) + " is not served; it returns -1");
      a.r0 = Fail(kEnosys);
  }
  return a;
}

// Only the console: ":tt" in the three modes. Any other name fails as a
// file that does not exist.
std::uint32_t Semihosting::Open(std::uint32_t name, std::uint32_t mode, std::uint32_t length, SemihostingMemory& memory) {
  // Checked before the string is allocated, so the image's length cannot make the host reserve
  // more than kMaxPath bytes.
  if (length > kMaxPath || mode >= kModes) return Fail(kEinval);
  std::string path(length, '\0');
  if (!memory.Read(name, path.data(), length)) return Fail(kEfault);
  // The length must leave out the terminator: ":tt" matches with length 3, not 4.
  if (path != ":tt") {
    // Keyed by the operation and not by the name, so only the first refused name is reported.
    if (unserved_.insert(kOpen).second && io_.note)
      io_.note("semihosting: SYS_OPEN of \"" + path + "\": only the console \":tt\" is served, host files are not opened");
    return Fail(kEnoent);
  }
  return mode < kWriteModes ? kStdin : mode < kAppendModes ? kStdout : kStderr;
}

// Returns the bytes not written: 0.
std::uint32_t Semihosting::Write(std::uint32_t handle, std::string_view bytes) {
  if (handle == kStdout) {
    // Without a callback the bytes are dropped and the call still succeeds.
    if (io_.out) io_.out(bytes);
  } else if (handle == kStderr) {
    if (io_.err) io_.err(bytes);
  } else {
    return Fail(kEbadf);
  }
  return 0;
}

// A line at most from the console; returns the bytes not read.
std::uint32_t Semihosting::Read(std::uint32_t handle, std::uint32_t buffer, std::uint32_t length, SemihostingMemory& memory) {
  if (handle != kStdin) return Fail(kEbadf);
  std::string bytes;
  while (bytes.size() < length) {
    const int c = ReadConsole();
    if (c < 0) break;
    bytes += static_cast<char>(c);
    if (c == '\n') break;
  }
  if (!memory.Write(buffer, bytes.data(), static_cast<std::uint32_t>(bytes.size()))) return Fail(kEfault);
  // With a length of 80 and the line "ok\n", 3 bytes are stored and 77 returned. At the end of
  // input nothing is stored and the full length comes back.
  return length - static_cast<std::uint32_t>(bytes.size());
}

int Semihosting::ReadConsole() {
  if (input_ended_ || !io_.in) return -1;
  const int c = io_.in();
  // The end is remembered, so the callback is not asked again once it has returned a negative
  // value.
  if (c < 0) input_ended_ = true;
  return c;
}

namespace {

// Limits a call to plain memory: an address outside flash, SRAM and ROM is refused before the
// engine is asked, and writes go to SRAM alone. A size of 0 succeeds at any address.
class EngineMemory : public SemihostingMemory {
 public:
  explicit EngineMemory(uc::Engine& engine) : engine_(engine) {}
  bool Read(std::uint32_t address, void* out, std::uint32_t size) override {
    if (size == 0) return true;
    const bool plain = kFlash.Holds(address, size) || kSram.Holds(address, size) || kRom.Holds(address, size);
    return plain && engine_.TryRead(address, out, size);
  }
  bool Write(std::uint32_t address, const void* bytes, std::uint32_t size) override {
    if (size == 0) return true;
    if (!kSram.Holds(address, size)) return false;
    engine_.Write(address, bytes, size);
    return true;
  }

 private:
  uc::Engine& engine_;
};

}  // namespace

bool IsSemihostingCall(const uc::Engine& engine, std::uint32_t pc) {
  std::uint16_t insn = 0;
  return engine.TryRead(pc, &insn, sizeof insn) && insn == kBkptAb;
}

Semihosting::Answer ServeCall(Semihosting& host, uc::Engine& engine, std::uint32_t pc, Time now) {
  EngineMemory memory(engine);
  const Semihosting::Answer a = host.Call(engine.Reg(UC_ARM_REG_R0), engine.Reg(UC_ARM_REG_R1), now, memory);
  // On an exit the registers stay as they were at the bkpt. Otherwise the pc must move past this
  // 2-byte instruction, or the engine would meet the same call again.
  if (!a.exit) {
    engine.SetReg(UC_ARM_REG_R0, a.r0);
    engine.SetReg(UC_ARM_REG_PC, pc + 2);
  }
  return a;
}

}  // namespace sim
