/*
 * Writes a value change dump through a one-stamp buffer. Set() only notes a variable's pending
 * value; when a later stamp arrives, FlushStamp() writes the previous stamp's real changes as one
 * block, after MakeRoom() has checked that the block fits. A handle is an index into vars_, and
 * Id() derives the dump's identifier from it, so declarations end once Start() has written the
 * header.
 */
#include "sim/cli/vcd_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {
namespace {

constexpr char kFirstId = '!', kLastId = '~';  // VCD identifiers: printable ASCII
constexpr std::size_t kLastStampBytes = 22;     // "#", up to 20 digits, a line end: Finish()'s last line

std::string Binary(std::uint32_t v) {
  std::string bits;
  // The loop runs at least once so that 0 gives b0, not a bare b; 5 gives b101.
  do {
    bits.insert(bits.begin(), static_cast<char>('0' + (v & 1u)));
    v >>= 1;
  } while (v != 0);
  return "b" + bits;
}

// Nearest time stamp: edges half a unit apart keep their spacing on average.
std::uint64_t Stamp(Time at) { return (at + VcdWriter::kTimescale / 2) / VcdWriter::kTimescale; }

}  // namespace

VcdWriter::VcdWriter(const std::string& path, std::uint64_t limit)
    : file_(std::fopen(path.c_str(), "w")), path_(path), limit_(limit) {
  if (file_ == nullptr) Fail();
}

// Reads errno, so it must be called straight after the call that failed.
void VcdWriter::Fail() const { throw OutputError("cannot write the waveform " + path_ + ": " + std::strerror(errno)); }

VcdWriter::~VcdWriter() {
  // file_ is null once Finish() or MakeRoom() has closed it, which prevents a second close.
  if (file_ != nullptr) std::fclose(file_);
}

std::string VcdWriter::Id(int var) {
  std::string id;
  int n = var;
  // Base 94 with the lowest digit first: 0 is '!', 93 is '~', and 94 is '!' followed by '"'.
  do {
    id += static_cast<char>(kFirstId + n % (kLastId - kFirstId + 1));
    n /= kLastId - kFirstId + 1;
  } while (n != 0);
  return id;
}

std::string VcdWriter::Format(const Var& v, const std::string& value) {
  // A vector value needs a space before its identifier, a single-bit value has none: "b101 $" but
  // "1$".
  return v.integer ? value + " " : value;
}

int VcdWriter::AddWire(const std::string& name, Level initial) {
  if (started_) throw std::logic_error("VCD variable declared after the start");
  vars_.push_back({name, false, std::string(1, static_cast<char>(initial)), {}});
  return static_cast<int>(vars_.size() - 1);
}

int VcdWriter::AddInteger(const std::string& name, std::uint32_t initial) {
  if (started_) throw std::logic_error("VCD variable declared after the start");
  vars_.push_back({name, true, Binary(initial), {}});
  return static_cast<int>(vars_.size() - 1);
}

void VcdWriter::Put(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) Fail();
  written_ += text.size();
}

void VcdWriter::MakeRoom(std::size_t bytes) {
  // The reserve keeps space for the final stamp. With a limit of 1000 and 900 bytes written, a
  // block of 78 still fits and one of 79 ends the file.
  if (limit_ == 0 || written_ + bytes + kLastStampBytes <= limit_) return;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) Fail();
  throw OutputError("the waveform " + path_ + " reached its limit of " + std::to_string(limit_) + " bytes at " +
                    std::to_string(stamp_) + " ns: it ends at the last whole time stamp before (--vcd-limit raises "
                    "the limit, 0 removes it)");
}

void VcdWriter::Start() {
  started_ = true;
  Put("$version fwsim $end\n$timescale 1 ns $end\n$scope module board $end\n");
  for (std::size_t i = 0; i < vars_.size(); ++i) {
    const Var& v = vars_[i];
    Put(std::string("$var ") + (v.integer ? "integer 32 " : "wire 1 ") + Id(static_cast<int>(i)) + " " + v.name +
        " $end\n");
  }
  Put("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n");
  for (std::size_t i = 0; i < vars_.size(); ++i) Put(Format(vars_[i], vars_[i].value) + Id(static_cast<int>(i)) + "\n");
  Put("$end\n");
}

void VcdWriter::FlushStamp() {
  std::string text;
  for (std::size_t i = 0; i < vars_.size(); ++i) {
    Var& v = vars_[i];
    if (!v.changed) continue;
    // Cleared even when the value turns out unchanged, so the next stamp does not look at it
    // again.
    v.changed = false;
    if (v.pending == v.value) continue;  // changed and back within one time stamp
    if (text.empty()) text = "#" + std::to_string(stamp_) + "\n";
    v.value = v.pending;
    text += Format(v, v.value) + Id(static_cast<int>(i)) + "\n";
  }
  if (text.empty()) return;
  MakeRoom(text.size());
  Put(text);
}

void VcdWriter::Set(Time at, int var, std::string value) {
  if (!started_) throw std::logic_error("VCD change before the start");
  const std::uint64_t stamp = Stamp(at);
  if (stamp < stamp_) throw std::logic_error("VCD change out of time order");
  if (stamp != stamp_) {
    // Must come before stamp_ moves on, since the pending changes are written under the old stamp.
    FlushStamp();
    stamp_ = stamp;
  }
  Var& v = vars_.at(static_cast<std::size_t>(var));
  v.pending = std::move(value);
  v.changed = true;
}

void VcdWriter::Change(Time at, int var, Level level) { Set(at, var, std::string(1, static_cast<char>(level))); }

void VcdWriter::Change(Time at, int var, std::uint32_t value) { Set(at, var, Binary(value)); }

void VcdWriter::Finish(Time end) {
  FlushStamp();
  // The end may lie before the last change's stamp; the dump's time must not run backwards.
  const std::uint64_t last = std::max(Stamp(end), stamp_);
  Put("#" + std::to_string(last) + "\n");
  // Buffered bytes may reach the disk only here, so a full disk can first show as a failed close.
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) Fail();
}

}  // namespace sim
