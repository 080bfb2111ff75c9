// Semihosting as a debugger serves it (and QEMU's -semihosting): the image
// runs `bkpt 0xAB` with the operation in r0 and its argument (a value or
// the address of an argument block) in r1; the host does the operation and
// puts the result in r0. The console (":tt") is fwsim's standard input and
// output; simulated time gives the clocks; SYS_EXIT ends the run with the
// image's own exit status. Host files are not opened: an image gets no
// access to the host's file system.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <string_view>

#include "sim/time.h"

namespace sim {

namespace semihost {
inline constexpr std::uint16_t kBkptAb = 0xBEAB;  // bkpt 0xAB, the Thumb semihosting call
// Operation numbers of the Arm semihosting convention.
inline constexpr std::uint32_t kOpen = 0x01, kClose = 0x02, kWriteC = 0x03, kWrite0 = 0x04, kWrite = 0x05,
                               kRead = 0x06, kReadC = 0x07, kIsTty = 0x09, kClock = 0x10, kTime = 0x11,
                               kErrno = 0x13, kExit = 0x18, kExitExtended = 0x20, kElapsed = 0x30,
                               kTickFreq = 0x31;
inline constexpr std::uint32_t kApplicationExit = 0x20026;  // ADP_Stopped_ApplicationExit
inline constexpr std::uint32_t kFailed = 0xFFFFFFFF;        // -1: the call failed
// SYS_ELAPSED counts simulated nanoseconds (QEMU counts host ones).
inline constexpr std::uint64_t kTicksPerSecond = 1'000'000'000;
// The console's handles as SYS_OPEN of ":tt" gives them: by the mode, read
// (0 to 3), write (4 to 7) or append (8 to 11, standard error).
inline constexpr std::uint32_t kStdin = 1, kStdout = 2, kStderr = 3;
inline constexpr std::uint32_t kWriteModes = 4, kAppendModes = 8, kModes = 12;
// errno values the calls leave (SYS_ERRNO).
inline constexpr std::uint32_t kEnoent = 2, kEbadf = 9, kEfault = 14, kEinval = 22, kEnosys = 38;
inline constexpr std::uint32_t kMaxPath = 4096;  // the longest name SYS_OPEN reads
}  // namespace semihost

// The host's side of the calls.
struct SemihostingIo {
  std::function<void(std::string_view)> out, err;  // the console's output, standard error's
  std::function<int()> in;                        // the console's next byte; -1 at the end of input
  std::function<void(const std::string&)> note;   // one line for standard error (an operation not served)
};

// The image's memory as a call reads and writes it; false where it cannot.
class SemihostingMemory {
 public:
  virtual ~SemihostingMemory() = default;
  virtual bool Read(std::uint32_t address, void* out, std::uint32_t size) = 0;
  virtual bool Write(std::uint32_t address, const void* bytes, std::uint32_t size) = 0;
};

// How SYS_EXIT or SYS_EXIT_EXTENDED ended the run.
struct ImageExit {
  std::uint32_t reason = semihost::kApplicationExit;
  std::optional<std::uint32_t> code;  // SYS_EXIT_EXTENDED's subcode
  // fwsim's exit status, as QEMU's: the code for an application exit (0
  // for SYS_EXIT), 1 for any other reason. A code above 255 is truncated
  // by the host to its low byte, as QEMU's is.
  int status() const;
  std::string Describe() const;
};

class Semihosting {
 public:
  explicit Semihosting(SemihostingIo io) : io_(std::move(io)) {}

  struct Answer {
    std::uint32_t r0 = 0;
    std::optional<ImageExit> exit;  // the run ends
  };
  // One call: the operation in r0, its argument in r1, at simulated time `now`.
  Answer Call(std::uint32_t op, std::uint32_t arg, Time now, SemihostingMemory& memory);

  // The operation's name, "SYS_WRITE0"; "operation 0xNN" for one it does not know.
  static std::string Name(std::uint32_t op);

 private:
  std::uint32_t Fail(std::uint32_t error);
  std::uint32_t Open(std::uint32_t name, std::uint32_t mode, std::uint32_t length, SemihostingMemory& memory);
  std::uint32_t Write(std::uint32_t handle, std::string_view bytes);
  std::uint32_t Read(std::uint32_t handle, std::uint32_t buffer, std::uint32_t length, SemihostingMemory& memory);
  int ReadConsole();

  SemihostingIo io_;
  std::uint32_t errno_ = 0;
  bool input_ended_ = false;
  std::set<std::uint32_t> unserved_;  // named once each
};

namespace uc {
class Engine;
}

// Whether the instruction at pc is bkpt 0xAB.
bool IsSemihostingCall(const uc::Engine& engine, std::uint32_t pc);
// Serves the call of the bkpt at pc: r0 and r1 in, r0 out, the pc past the
// bkpt. The call reads the image's flash, SRAM and ROM, and writes SRAM only.
Semihosting::Answer ServeCall(Semihosting& host, uc::Engine& engine, std::uint32_t pc, Time now);

}  // namespace sim
