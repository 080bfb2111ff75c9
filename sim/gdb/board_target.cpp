/*
 * Carries out a debugger's register, memory and run requests on the board. Register values travel
 * as little-endian bytes. Memory requests are split by address: flash, SRAM and ROM are read
 * straight from the engine, register windows go through the board's debug access a word at a time,
 * and a bit-band alias becomes an access to the word that holds its bit. Resume runs the board
 * with the requested stop points and keeps the result once the run ends, so later resumes repeat
 * that exit until Reset clears it.
 */
#include "sim/gdb/board_target.h"

#include <algorithm>

#include "sim/core/bit_band.h"
#include "sim/outcome.h"
#include "sim/gdb/target_description.h"
#include "sim/memory_map.h"

namespace sim::gdb {
namespace {

// The engine's register for a number of the target description.
int EngineRegister(unsigned n) {
  // The engine numbers r0 to r12 in sequence, and d0 onwards likewise, so an offset is enough: 5
  // gives r5. The other registers have no such order and are listed one by one.
  if (n < reg::kSp) return UC_ARM_REG_R0 + static_cast<int>(n);
  if (n >= reg::kD0 && n < reg::kD0 + reg::kDCount) return UC_ARM_REG_D0 + static_cast<int>(n - reg::kD0);
  switch (n) {
    case reg::kSp: return UC_ARM_REG_SP;
    case reg::kLr: return UC_ARM_REG_LR;
    case reg::kPc: return UC_ARM_REG_PC;
    case reg::kXpsr: return UC_ARM_REG_XPSR;
    case reg::kFpscr: return UC_ARM_REG_FPSCR;
    case reg::kMsp: return UC_ARM_REG_MSP;
    case reg::kPsp: return UC_ARM_REG_PSP;
    case reg::kPrimask: return UC_ARM_REG_PRIMASK;
    case reg::kBasepri: return UC_ARM_REG_BASEPRI;
    case reg::kFaultmask: return UC_ARM_REG_FAULTMASK;
    case reg::kControl: return UC_ARM_REG_CONTROL;
    // Callers must test for this value before they index kRegisters, as it is what stops a number
    // the description lacks.
    default: return UC_ARM_REG_INVALID;
  }
}

std::vector<std::uint8_t> LittleEndian(std::uint64_t v, unsigned bytes) {
  std::vector<std::uint8_t> out(bytes);
  // The value 0x12345678 in 4 bytes comes out as 78 56 34 12.
  for (unsigned i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return out;
}

std::uint64_t FromLittleEndian(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) v = v << 8 | bytes[i];
  return v;
}

// Memory the core reaches directly; the register windows go through the bus.
constexpr Region kMemories[] = {kFlash, kSram, kRom};
constexpr Region kRegisterWindows[] = {kPeripherals, kSystemControlSpace, kDwt};
// The bit-band aliases, as far as they stand for SRAM and the peripheral
// window: a word for each bit, read and written as the core does.
constexpr Region kSramAlias{"SRAM bit-band alias", core::bitband::kSramAlias, kSram.size * 32};
// Eight bits to a byte and four alias bytes to a bit make the factor 32.
constexpr Region kPeripheralAlias{"peripheral bit-band alias", core::bitband::kPeripheralAlias, kPeripherals.size * 32};
constexpr Region kAliases[] = {kSramAlias, kPeripheralAlias};
// A larger SRAM or peripheral window would push its alias past the address range set aside for
// bit-banding, so the build stops instead.
static_assert(kSramAlias.size <= core::bitband::kAliasSize && kPeripheralAlias.size <= core::bitband::kAliasSize);

// The result points into the array passed in, so that array has to outlive it; the ones used here
// are constants. Null means no region contains the address.
const Region* Find(const auto& regions, std::uint32_t address) {
  for (const Region& r : regions)
    if (r.Contains(address)) return &r;
  return nullptr;
}

}  // namespace

BoardTarget::BoardTarget(Board& board, std::function<std::string()> report)
    : board_(board), report_(std::move(report)) {}

std::optional<std::vector<std::uint8_t>> BoardTarget::ReadRegister(unsigned number) {
  const int r = EngineRegister(number);
  if (r == UC_ARM_REG_INVALID) return std::nullopt;
  const unsigned bytes = kRegisters[number].bits / 8;
  // Only the 64-bit registers need the wide read; the others are read as 32 bits and widened.
  std::uint64_t value = bytes == 8 ? board_.engine().Reg64(r) : board_.engine().Reg(r);
  // The core only runs Thumb code; the engine leaves the T bit out of xPSR.
  if (number == reg::kXpsr) value |= exc::kXpsrThumb;
  return LittleEndian(value, bytes);
}

bool BoardTarget::WriteRegister(unsigned number, const std::vector<std::uint8_t>& value) {
  const int r = EngineRegister(number);
  // The length must match the register exactly: a short value is refused, not padded with zeros.
  if (r == UC_ARM_REG_INVALID || value.size() != kRegisters[number].bits / 8) return false;
  if (value.size() == 8) board_.engine().SetReg64(r, FromLittleEndian(value));
  else board_.engine().SetReg(r, static_cast<std::uint32_t>(FromLittleEndian(value)));
  return true;
}

// The word a bit-band alias address stands for, and its value.
std::optional<std::uint32_t> BoardTarget::AliasedWord(std::uint32_t word) {
  // A peripheral word has to come from the bus, while SRAM is read from the engine. Either way an
  // empty result means the word can't be read, and the alias access then fails as well.
  if (kPeripherals.Contains(word)) return board_.DebugRead(word, 4);
  std::uint32_t value = 0;
  if (!kSram.Holds(word, 4) || !board_.engine().TryRead(word, &value, 4)) return std::nullopt;
  return value;
}

// A word of a register window or a bit-band alias, as the core reads it.
std::optional<std::uint32_t> BoardTarget::ReadWord(std::uint32_t word) {
  if (Find(kRegisterWindows, word) != nullptr) return board_.DebugRead(word, 4);
  const auto bit = core::BitBandBit(word);
  if (!bit) return std::nullopt;
  const auto value = AliasedWord(bit->word);
  if (!value) return std::nullopt;
  return core::BitBandRead(*value, bit->bit);
}

// An alias write changes one bit, so the whole word is read, altered and written back to where it
// came from. If the read fails, nothing is written.
bool BoardTarget::WriteWord(std::uint32_t word, std::uint32_t value) {
  if (Find(kRegisterWindows, word) != nullptr) return board_.DebugWrite(word, 4, value);
  const auto bit = core::BitBandBit(word);
  if (!bit) return false;
  const auto old = AliasedWord(bit->word);
  if (!old) return false;
  const std::uint32_t changed = core::BitBandWrite(*old, bit->bit, value);
  if (kPeripherals.Contains(bit->word)) return board_.DebugWrite(bit->word, 4, changed);
  board_.engine().Write(bit->word, &changed, 4);
  // The write above went to the engine without passing through the board, so the board is told
  // which bytes changed.
  board_.DebugWroteMemory(bit->word, 4);
  return true;
}

// Gathers bytes until the request is met or an address can't be read, so the result may be shorter
// than asked, or empty when the first byte fails. One request may run across neighbouring regions,
// since each pass looks up its region afresh.
std::vector<std::uint8_t> BoardTarget::ReadMemory(std::uint32_t address, std::uint32_t size) {
  std::vector<std::uint8_t> out;
  while (out.size() < size) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(out.size());
    if (a < address) break;  // past the top of the address space
    const auto left = static_cast<std::uint32_t>(size - out.size());
    if (const Region* m = Find(kMemories, a)) {
      // The chunk ends where the region does: with 64 bytes asked for and 16 left in the region,
      // 16 are read and the next pass goes on from the address after them.
      std::vector<std::uint8_t> chunk(std::min(left, m->size - (a - m->base)));
      if (!board_.engine().TryRead(a, chunk.data(), chunk.size())) break;
      out.insert(out.end(), chunk.begin(), chunk.end());
    } else if (Find(kRegisterWindows, a) != nullptr || Find(kAliases, a) != nullptr) {
      // Registers and aliases are read a word at a time, as the core reads them.
      const std::uint32_t word = a & ~3u;
      const auto value = ReadWord(word);
      if (!value) break;
      // Starts at the wanted byte within the word. Four bytes from an address ending in 2 take
      // bytes 2 and 3 of the first word, then bytes 0 and 1 of the next.
      for (std::uint32_t i = a - word; i < 4 && out.size() < size; ++i)
        out.push_back(static_cast<std::uint8_t>(*value >> (8 * i)));
    } else {
      break;
    }
  }
  return out;
}

bool BoardTarget::WriteMemory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  // The full length is compared first, because size is cut to 32 bits and a huge request could
  // otherwise look small.
  if (bytes.size() <= kSram.size && kSram.Holds(address, size)) {
    board_.engine().Write(address, bytes.data(), bytes.size());
    board_.DebugWroteMemory(address, size);
    return true;
  }
  // A register window or an alias takes whole, aligned words; flash and ROM take nothing.
  const Region* window = Find(kRegisterWindows, address);
  if (window == nullptr) window = Find(kAliases, address);
  if (window == nullptr || bytes.size() > window->size || !window->Holds(address, size) || address % 4 != 0 ||
      size % 4 != 0)
    return false;
  // Words are written in address order and the first refusal ends the loop, so after a false
  // result the words before it have already been written.
  for (std::uint32_t i = 0; i < size; i += 4) {
    const auto word = static_cast<std::uint32_t>(
        FromLittleEndian(std::vector<std::uint8_t>(bytes.begin() + i, bytes.begin() + i + 4)));
    if (!WriteWord(address + i, word)) return false;
  }
  return true;
}

// The way to change flash, which WriteMemory refuses.
bool BoardTarget::ProgramFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  return board_.ProgramFlash(address, bytes);
}

// The aliases are listed with the same regions ReadMemory and WriteMemory search, so the map and
// the access code must change together.
std::vector<MemoryRegion> BoardTarget::MemoryMap() const {
  using K = MemoryRegion::Kind;
  // GDB refuses addresses outside the map, so the register windows are in
  // it too, as RAM: the bus answers for what lies in them.
  return {{K::Flash, kFlash.base, kFlash.size, kFlashEraseBlock},
          {K::Rom, kRom.base, kRom.size, 0},
          {K::Ram, kSram.base, kSram.size, 0},
          {K::Ram, kSramAlias.base, kSramAlias.size, 0},
          {K::Ram, kPeripherals.base, kPeripherals.size, 0},
          {K::Ram, kPeripheralAlias.base, kPeripheralAlias.size, 0},
          {K::Ram, kDwt.base, kDwt.size, 0},
          {K::Ram, kSystemControlSpace.base, kSystemControlSpace.size, 0}};
}

StopReason BoardTarget::Resume(ResumeMode mode, const DebugPoints& points, const std::function<bool()>& interrupted) {
  using K = StopReason::Kind;
  // A finished run is not started again; the debugger gets the same exit code each time it
  // resumes.
  if (result_) return StopReason{K::Exited, {}, {}, ExitCode(*result_)};
  if (mode == ResumeMode::Free) {
    // A free run takes no stop points and does not look at interrupted, so this returns only when
    // the run has ended.
    result_ = board_.Run();
    return StopReason{K::Exited, {}, {}, ExitCode(*result_)};
  }
  StopReason stop;
  DebugRun run;
  run.step = mode == ResumeMode::Step;
  // Without breakpoints the callback is left unset. When one is hit, it notes the kind in stop,
  // which is captured by reference and so is filled in before the board's run returns.
  if (points.HasBreakpoints()) {
    run.breakpoint = [&](std::uint32_t pc) {
      const auto kind = points.BreakpointAt(pc);
      if (kind) stop.breakpoint = *kind;
      return kind.has_value();
    };
  }
  // The end is inclusive: 4 bytes at 0x20000000 give 0x20000000 to 0x20000003. That also keeps a
  // range ending at the top of the address space from wrapping to 0.
  for (const DebugPoints::Watch& w : points.watchpoints()) run.watch_ranges.emplace_back(w.address, w.address + (w.length - 1));
  // Whether an access counts is decided by points.Hit, and the watchpoint it finds is kept for the
  // debugger.
  run.watch = [&](std::uint32_t address, unsigned size, bool write) {
    const auto hit = points.Hit(address, size, write);
    if (hit) stop.watch = *hit;
    return hit.has_value();
  };
  run.interrupted = interrupted;

  const auto ended = board_.Run(run);
  if (const Result* r = std::get_if<Result>(&ended)) {
    // Only a real end is remembered. After a halt result_ stays empty, so the next Resume carries
    // on from there.
    result_ = *r;
    return StopReason{K::Exited, {}, {}, ExitCode(*r)};
  }
  // Lock-up is reported as a halt and not as an exit, so the debugger can still look at the core.
  switch (std::get<DebugHalt>(ended)) {
    case DebugHalt::Stepped: stop.kind = K::Halted; break;
    case DebugHalt::Breakpoint: stop.kind = K::Breakpoint; break;
    case DebugHalt::Watchpoint: stop.kind = K::Watchpoint; break;
    case DebugHalt::Interrupted: stop.kind = K::Interrupted; break;
    case DebugHalt::Parked: stop.kind = K::Parked; break;
    case DebugHalt::LockedUp: stop.kind = K::LockedUp; break;
  }
  return stop;
}

void BoardTarget::Reset() {
  // Without this, Resume would go on reporting the old exit and never run the board that was
  // reset.
  result_.reset();
  board_.Reset();
}

}  // namespace sim::gdb
