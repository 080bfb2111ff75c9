/*
 * Runs single functions of a firmware image on a simulated board and turns their registers and
 * memory back into host values. The constructor runs the start-up code to main and then calls
 * ConfigureUART, so later calls find initialised data and a configured console. Public methods put
 * pointed-to data at fixed scratch addresses, go through CallAt for the registers, stack and
 * return checks, then read back a record, a buffer or the logged UART characters. Those scratch
 * addresses are reused, so one object serves one call at a time. After a CallFailed the board
 * stays as the call left it; the Worker in verify_target.cpp then builds a new one.
 */
#include "verify/target_driver.h"

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "sim/memory_map.h"

namespace target {
namespace {

constexpr const char* kCharPut = "ROM_UARTCharPut";
constexpr std::uint32_t kConsoleBase = dev::uart::kUart0Base;
// Records cross between host and board as raw bytes, so the host struct must match the target's
// nine 32-bit fields without padding.
constexpr std::size_t kRecordBytes = sizeof(oracle::Record);
static_assert(kRecordBytes == 36);
// _tz: daylight (16 bits) at 0, timezone (32 bits) at 4, as the standard aligns them.
constexpr std::uint32_t kDaylightAt = 0, kTimezoneAt = 4;
// Values the callee-saved registers get before each call, checked after it.
constexpr std::uint32_t kSavedMark = 0x5A5A0000;
// Each register gets its own value, r4 0x5A5A0004 up to r11 0x5A5A000B, so two registers restored
// in swapped order are noticed too.
constexpr int kFirstSaved = 4, kLastSaved = 11;  // r4 to r11

std::string Hex(std::uint32_t v) {
  char s[16];
  std::snprintf(s, sizeof s, "0x%08" PRIx32, v);
  return s;
}

// Rounds towards lower addresses, the way the stack grows, so the space reserved above the result
// can only get larger: 0x200003F4 becomes 0x200003F0.
std::uint32_t AlignDown8(std::uint32_t a) { return a & ~7u; }

}  // namespace

TargetImage::TargetImage(const sim::ElfImage& image)
    : board_(image, [] {
        // Stopping at main leaves the C run-time set up while the program's own main has not run.
        sim::Options o;
        o.until = "main";
        return o;
      }()) {
  const sim::Result start = board_.Run();
  if (start.outcome != sim::Outcome::UntilReached)
    throw CallFailed("the run-time start did not reach main: " + sim::Describe(start.outcome) + " at " + start.where);
  // CallAt derives every stack pointer from this value, so it must be set before the ConfigureUART
  // call below.
  stack_top_ = board_.stack_top();
  // Zero stands for an image without _tz; SetZone refuses to write in that case.
  if (const sim::Symbol* tz = board_.symbols().Find("_tz")) tz_ = tz->address;
  if (const sim::Symbol* t = board_.symbols().Find("fwtime::local_tm")) local_tm_ = t->address;
  // Gives an empty optional for a missing symbol, so an image without these routines can still be
  // loaded; calling one of them then throws CallFailed through Address.
  const auto find = [this](const char* name) { return board_.symbols().Address(name); };
  gmtime_ = find("__gmtime32");
  localtime_ = find("__localtime32");
  mktime_ = find("__mktime32");
  vprintf_ = find("UARTvprintf");
  Call("ConfigureUART", {});
}

std::uint32_t TargetImage::Address(const std::string& symbol) const {
  const auto a = board_.symbols().Address(symbol);
  if (!a) throw CallFailed("the image has no function " + symbol);
  return *a;
}

std::uint32_t TargetImage::Call(const std::string& function, std::vector<std::uint32_t> args,
                                const std::vector<std::uint32_t>& stacked) {
  return CallAt(Address(function), function, args, stacked);
}

std::uint32_t TargetImage::CallAt(std::uint32_t address, const std::string& name,
                                  const std::vector<std::uint32_t>& args, const std::vector<std::uint32_t>& stacked) {
  // A caller's mistake, not a failed call, hence logic_error; further words belong in `stacked`.
  if (args.size() > 4) throw std::logic_error("at most four arguments in registers");
  sim::uc::Engine& e = board_.engine();
  sim::FunctionCall call;
  call.address = address;
  for (std::size_t i = 0; i < args.size(); ++i) call.args[i] = args[i];
  // The stacked words lie at the stack pointer, which the standard keeps 8-byte aligned at a call.
  call.sp = AlignDown8(stack_top_ - static_cast<std::uint32_t>(4 * stacked.size()));
  // The lowest address holds the first stacked word. With a stack top of 0x20000400 and three
  // words, 12 bytes down is 0x200003F4, aligned to 0x200003F0; the words fill 0x200003F0 to
  // 0x200003FB and the padding lies above them.
  if (!stacked.empty()) e.Write(call.sp, stacked.data(), 4 * stacked.size());
  call.max_instructions = kCallLimit;
  // Adding r to UC_ARM_REG_R0 works because Unicorn numbers r0 to r12 consecutively.
  for (int r = kFirstSaved; r <= kLastSaved; ++r)
    e.SetReg(UC_ARM_REG_R0 + r, kSavedMark + static_cast<std::uint32_t>(r));

  const sim::CallResult result = board_.Call(call);
  if (!result.returned) {
    throw CallFailed(name + " did not return: " + sim::Describe(result.run.outcome) + " at " + result.run.where +
                     " after " + std::to_string(result.run.instructions) + " instructions");
  }
  for (int r = kFirstSaved; r <= kLastSaved; ++r) {
    const std::uint32_t v = e.Reg(UC_ARM_REG_R0 + r);
    if (v != kSavedMark + static_cast<std::uint32_t>(r))
      throw CallFailed(name + " returned with r" + std::to_string(r) + " changed to " + Hex(v));
  }
  // Stacked arguments are the caller's to remove, so sp must equal its value at entry even when
  // words were passed there.
  if (const std::uint32_t sp = e.Reg(UC_ARM_REG_SP); sp != call.sp)
    throw CallFailed(name + " returned with sp " + Hex(sp) + ", called with " + Hex(call.sp));
  return result.r0;
}

// ---- The calendar ---------------------------------------------------------------

void TargetImage::SetZone(oracle::Zone zone) {
  if (tz_ == 0) throw CallFailed("the image has no _tz");
  sim::uc::Engine& e = board_.engine();
  // The two fields are written separately because oracle::Zone holds them in another order than
  // _tz does.
  e.Write(tz_ + kDaylightAt, &zone.daylight, sizeof zone.daylight);
  e.Write(tz_ + kTimezoneAt, &zone.timezone, sizeof zone.timezone);
}

oracle::Record TargetImage::ReadRecord(std::uint32_t address) {
  oracle::Record r{};
  board_.engine().Read(address, &r, kRecordBytes);
  return r;
}

void TargetImage::WriteRecord(std::uint32_t address, const oracle::Record& record) {
  board_.engine().Write(address, &record, kRecordBytes);
}

std::optional<oracle::Record> TargetImage::Gmtime(std::optional<std::uint32_t> timer) {
  // A null timer leaves the scratch word alone and passes address 0 instead.
  if (timer) board_.engine().WriteWord(kTimerAt, *timer);
  const std::uint32_t r0 = CallAt(gmtime_.value_or(Address("__gmtime32")), "__gmtime32", {timer ? kTimerAt : 0u}, {});
  // Null is a valid result here, unlike in Localtime, where a zero r0 is reported as a failure.
  if (r0 == 0) return std::nullopt;
  if (local_tm_ && r0 != *local_tm_) throw CallFailed("__gmtime32 returned " + Hex(r0) + ", not local_tm");
  return ReadRecord(r0);
}

oracle::Record TargetImage::Localtime(std::optional<std::uint32_t> timer) {
  if (timer) board_.engine().WriteWord(kTimerAt, *timer);
  const std::uint32_t r0 =
      CallAt(localtime_.value_or(Address("__localtime32")), "__localtime32", {timer ? kTimerAt : 0u}, {});
  // With local_tm known, the pointer must be exactly that object; otherwise it must at least leave
  // room for a whole record in SRAM before ReadRecord follows it.
  if (local_tm_ ? r0 != *local_tm_ : !sim::kSram.Holds(r0, kRecordBytes))
    throw CallFailed("__localtime32 returned " + Hex(r0) + ", not local_tm");
  return ReadRecord(r0);
}

// The record goes both ways: the image works on the scratch copy, which then replaces the caller's
// record, while r0 carries the time value.
std::uint32_t TargetImage::Mktime(oracle::Record* record) {
  WriteRecord(kRecordAt, *record);
  const std::uint32_t r0 = CallAt(mktime_.value_or(Address("__mktime32")), "__mktime32", {kRecordAt}, {});
  *record = ReadRecord(kRecordAt);
  return r0;
}

bool TargetImage::GmtimeR(std::int64_t unix_time, oracle::Record* out) {
  sim::uc::Engine& e = board_.engine();
  e.Write(kTimerAt, &unix_time, sizeof unix_time);
  // A field gmtime_r leaves unwritten reads back as 0xA5A5A5A5 instead of a plausible value from
  // an earlier call.
  const std::array<std::uint8_t, kRecordBytes> poison = [] {
    std::array<std::uint8_t, kRecordBytes> p{};
    p.fill(0xA5);
    return p;
  }();
  e.Write(kRecordAt, poison.data(), poison.size());
  const std::uint32_t r0 = Call("gmtime_r", {kTimerAt, kRecordAt});
  // On a null result `*out` keeps what the caller had in it.
  if (r0 == 0) return false;
  if (r0 != kRecordAt) throw CallFailed("gmtime_r returned " + Hex(r0) + ", not its second argument");
  *out = ReadRecord(kRecordAt);
  return true;
}

// ---- The console ----------------------------------------------------------------

std::vector<std::uint32_t> TargetImage::Place(const std::string& format, const std::vector<FormatArg>& args) {
  sim::uc::Engine& e = board_.engine();
  std::uint32_t at = kTextAt;
  // Appends one string with its terminator and returns its address. `at` never passes kTextEnd, so
  // the subtraction cannot wrap, and a string that ends exactly at kTextEnd still fits.
  const auto put = [&](const std::string& text) {
    const auto size = static_cast<std::uint32_t>(text.size() + 1);
    if (size > kTextEnd - at) throw std::length_error("the format and its strings do not fit the scratch area");
    e.Write(at, text.c_str(), size);
    const std::uint32_t placed = at;
    at += size;
    return placed;
  };
  // Word 0 is the format's address and the arguments follow in order, so callers can split the
  // list into registers and stack.
  std::vector<std::uint32_t> words{put(format)};
  for (const FormatArg& a : args) words.push_back(a.is_string ? put(a.text) : a.word);
  return words;
}

std::string TargetImage::Wire() const {
  std::string out;
  // Characters are kept in the order and form they were sent, so a line feed sent as CR LF stays
  // two characters.
  for (const trace::Call& c : board_.calls()) {
    if (c.op != kCharPut) continue;
    if (c.args.at(0) != kConsoleBase) throw CallFailed("a character went to UART base " + Hex(c.args[0]));
    out.push_back(static_cast<char>(c.args.at(1)));
  }
  return out;
}

std::string TargetImage::Vprintf(const std::string& format, const std::vector<FormatArg>& args) {
  const std::vector<std::uint32_t> words = Place(format, args);
  // The va_list is one pointer: the address of the first argument word. The
  // words lie at the stack pointer, as a caller's outgoing arguments do.
  const std::vector<std::uint32_t> stacked(words.begin() + 1, words.end());
  // Must be the same formula as for call.sp in CallAt, with the same number of words, or the
  // va_list would point away from the arguments.
  const std::uint32_t va_list_at = AlignDown8(stack_top_ - static_cast<std::uint32_t>(4 * stacked.size()));
  CallAt(vprintf_.value_or(Address("UARTvprintf")), "UARTvprintf", {words[0], va_list_at}, stacked);
  return Wire();
}

std::string TargetImage::Printf(const std::string& function, const std::string& format,
                                const std::vector<FormatArg>& args) {
  const std::vector<std::uint32_t> words = Place(format, args);
  // The format takes r0, leaving r1 to r3 for arguments: five arguments make six words, four in
  // registers and two on the stack.
  const std::size_t in_regs = std::min<std::size_t>(words.size(), 4);
  const std::vector<std::uint32_t> regs(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(in_regs));
  const std::vector<std::uint32_t> stacked(words.begin() + static_cast<std::ptrdiff_t>(in_regs), words.end());
  Call(function, regs, stacked);
  return Wire();
}

std::string TargetImage::Vsnprintf(std::uint32_t size, const std::string& format, const std::vector<FormatArg>& args,
                                   std::int32_t* result) {
  // The text area starts right after the buffer, so a larger size would let the output overwrite
  // the format being read.
  if (size > kBufferSize) throw std::logic_error("vsnprintf buffer larger than the scratch buffer");
  const std::vector<std::uint32_t> words = Place(format, args);
  const std::vector<std::uint32_t> stacked(words.begin() + 1, words.end());
  const std::uint32_t va_list_at = AlignDown8(stack_top_ - static_cast<std::uint32_t>(4 * stacked.size()));
  // The whole buffer is filled, not just `size` bytes, so that a write beyond `size` shows up as a
  // changed byte.
  std::vector<std::uint8_t> poison(kBufferSize, 0xA5);
  sim::uc::Engine& e = board_.engine();
  e.Write(kBufferAt, poison.data(), poison.size());
  *result = static_cast<std::int32_t>(Call("vsnprintf", {kBufferAt, size, words[0], va_list_at}, stacked));
  std::vector<char> buf(kBufferSize);
  e.Read(kBufferAt, buf.data(), buf.size());
  // What it wrote: up to its terminator inside the buffer; past the buffer must stay untouched.
  for (std::uint32_t i = size; i < kBufferSize; ++i)
    if (static_cast<std::uint8_t>(buf[i]) != 0xA5) throw CallFailed("vsnprintf wrote past its buffer");
  // With size 0 not even a terminator may be written; the loop above has then checked the entire
  // buffer, and only `*result` carries information.
  if (size == 0) return {};
  const void* nul = std::memchr(buf.data(), 0, size);
  if (nul == nullptr) throw CallFailed("vsnprintf left its buffer without a terminator");
  // The text ends at the first zero byte, so it can be shorter than `*result`, which is stored
  // unchanged for the caller to compare.
  return std::string(buf.data(), static_cast<std::size_t>(static_cast<const char*>(nul) - buf.data()));
}

}  // namespace target
