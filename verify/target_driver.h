// The image's own functions called one at a time on a board of their own:
// the ARM code that ships, used as a library.
//
// A TargetImage powers a board on with the image, runs the run-time start up
// to main and brings up the console (ConfigureUART); from then on each call
// sets up its arguments as a caller under the ARM procedure call standard
// does (r0 to r3, further words on the stack, data passed by address in a
// scratch area of SRAM) and runs until the function returns to the board's
// return sentinel. Every call also checks the standard's promises to the
// caller: r4 to r11 and sp come back unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/device_map.h"
#include "sim/board.h"
#include "sim/elf_image.h"
#include "verify/calendar_oracle.h"

namespace target {

// Where the driver puts what it passes by address: the upper half of SRAM,
// far above the images' stack (below 0x20000400) and static data.
inline constexpr std::uint32_t kScratch = dev::kSramBase + 0x4000;
inline constexpr std::uint32_t kTimerAt = kScratch;          // a time value (8 bytes, 8-aligned)
inline constexpr std::uint32_t kRecordAt = kScratch + 0x10;  // a tm record (36 bytes)
inline constexpr std::uint32_t kBufferAt = kScratch + 0x40;  // an output buffer
inline constexpr std::uint32_t kBufferSize = 0x100;
inline constexpr std::uint32_t kTextAt = kBufferAt + kBufferSize;  // the format, then the strings
inline constexpr std::uint32_t kTextEnd = kScratch + 0x2000;
static_assert(kTextEnd <= dev::kSramBase + dev::kSramSize);

// Instructions a single call may take before it counts as lost. The longest
// month walk the verifier asks for takes a few million.
inline constexpr std::uint64_t kCallLimit = 200'000'000;

// A call that did not come back as the standard promises; what() says how.
class CallFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One argument of a formatted print: a 32-bit word, or a string passed by address.
struct FormatArg {
  bool is_string = false;
  std::uint32_t word = 0;
  std::string text;
};

class TargetImage {
 public:
  explicit TargetImage(const sim::ElfImage& image);

  bool Has(const std::string& symbol) const { return board_.symbols().Find(symbol) != nullptr; }
  // r0 of a call of the named function with up to four word arguments and
  // `stacked` words at the stack pointer. Throws CallFailed.
  std::uint32_t Call(const std::string& function, std::vector<std::uint32_t> args,
                     const std::vector<std::uint32_t>& stacked = {});

  // The calendar: _tz, __gmtime32, __localtime32, __mktime32.
  void SetZone(oracle::Zone zone);
  std::optional<oracle::Record> Gmtime(std::optional<std::uint32_t> timer);
  oracle::Record Localtime(std::optional<std::uint32_t> timer);
  std::uint32_t Mktime(oracle::Record* record);

  // The console: the characters handed to ROM_UARTCharPut by UARTvprintf
  // (its va_list the address of the argument words on the stack) or by the
  // variadic UARTprintf (the first three in r1 to r3, the rest on the stack).
  std::string Vprintf(const std::string& format, const std::vector<FormatArg>& args);
  std::string Printf(const std::string& function, const std::string& format, const std::vector<FormatArg>& args);

  // The peer's C library: gmtime_r of a 64-bit time value (false for its
  // null result), and vsnprintf into a buffer of `size` bytes (what it wrote, and its result).
  bool GmtimeR(std::int64_t unix_time, oracle::Record* out);
  std::string Vsnprintf(std::uint32_t size, const std::string& format, const std::vector<FormatArg>& args,
                        std::int32_t* result);

  // Instructions run by all calls so far.
  std::uint64_t instructions() const { return board_.instructions(); }

 private:
  std::uint32_t Address(const std::string& symbol) const;
  std::uint32_t CallAt(std::uint32_t address, const std::string& name, const std::vector<std::uint32_t>& args,
                       const std::vector<std::uint32_t>& stacked);
  // Writes the format and the strings into the scratch area; the words of the arguments.
  std::vector<std::uint32_t> Place(const std::string& format, const std::vector<FormatArg>& args);
  oracle::Record ReadRecord(std::uint32_t address);
  void WriteRecord(std::uint32_t address, const oracle::Record& record);
  std::string Wire() const;

  sim::Board board_;
  std::uint32_t stack_top_ = 0;
  std::uint32_t tz_ = 0;
  std::optional<std::uint32_t> local_tm_;
  std::optional<std::uint32_t> gmtime_, localtime_, mktime_, vprintf_;
};

}  // namespace target
