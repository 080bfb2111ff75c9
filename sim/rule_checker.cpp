/*
 * Watches a run for breaches of programming rules and records the first finding of each. Memory
 * hooks follow which SRAM bytes have been written, and other handlers look at the stack pointer
 * and at peripheral writes before they take effect. The device state they compare with is
 * therefore the state before the write. They all end in Found, which drops repeats and unwanted
 * hints, then adds place, instruction and time.
 */
#include "sim/rule_checker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/device/registers.h"
#include "sim/core/bit_band.h"
#include "sim/hex.h"
#include "sim/memory_map.h"

namespace sim::check {
namespace {

// Text beyond 255 characters is cut off. The arguments go through C varargs, so strings must be
// passed with c_str().
std::string Format(const char* fmt, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// Eight data bits, no parity and one stop bit give "8N1".
std::string FrameName(const FrameFormat& f) { return Format("%u%c%u", f.data_bits, f.parity, f.stop_bits); }

// A bit time is sampled 16 times; the start bit's edge is found within one
// sample, and each bit is read at its middle sample.
constexpr double kSamplesPerBit = 16;
// Half a bit is 8 samples, less the one lost in finding the start edge: 7 / 16 = 0.4375.
constexpr double kMarginBits = (kSamplesPerBit / 2 - 1) / kSamplesPerBit;  // 7/16 of a bit

constexpr std::uint32_t kSysCtlOffset(std::uint32_t address) { return address - dev::sysctl::kBase; }

// RCC2's bypass bit counts only while its USERCC2 bit is set, otherwise RCC's does; a clear bypass
// bit means the PLL drives the clock.
bool PllSelected(std::uint32_t rcc, std::uint32_t rcc2) {
  using namespace dev::sysctl;
  return (rcc2 & kRcc2UseRcc2) != 0 ? (rcc2 & kRcc2Bypass) == 0 : (rcc & kRccBypass) == 0;
}

}  // namespace

std::string Format(const Finding& f) {
  return std::string(Info(f.rule).name) + (Info(f.rule).hint ? " (hint)" : "") + " at " + f.where + ", " +
         FormatTime(f.time) + " (instruction " + std::to_string(f.instruction) + "): " + f.detail;
}

// Finds the stack's lower end from the best source there is: the symbol __stack, else the stack
// top less __STACK_SIZE, else the start of SRAM. The address of __STACK_SIZE is itself the size,
// so a top of 0x20008000 and a size of 0x400 give 0x20007C00. A size above the top is passed over,
// as the subtraction would wrap.
StackSection StackSection::From(const SymbolTable& symbols, const ImageLayout& layout) {
  StackSection s;
  s.base = kSram.base;
  if (const auto base = symbols.Address("__stack")) {
    s.base = *base;
  } else if (const auto size = symbols.Address("__STACK_SIZE"); size && layout.stack_top && *size <= *layout.stack_top) {
    s.base = *layout.stack_top - *size;
  }
  s.data_start = layout.data_start;
  s.data_end = layout.data_end;
  return s;
}

// The largest relative baud error at which the first stop bit is still read correctly. The error
// adds up from the start edge: 8N1 has its stop bit's middle 9.5 bits on, so 0.4375 / 9.5 is about
// 4.6 %. A parity bit makes it 10.5 bits and about 4.2 %. A second stop bit does not count.
double LineTolerance(const FrameFormat& format) {
  // Start bit, data bits, parity bit: the first stop bit's middle lies that many bit times and a half on.
  const double sampled = 1.0 + format.data_bits + (format.parity == 'N' ? 0 : 1) + 1;
  return kMarginBits / (sampled - 0.5);
}

Checker::Checker(Settings settings, uc::Engine& engine, Peripherals& devices, const SymbolTable& symbols,
                 StackSection stack, ReceiverSettings terminal, std::function<At()> at)
    : settings_(std::move(settings)),
      engine_(engine),
      devices_(devices),
      symbols_(symbols),
      stack_(stack),
      terminal_(terminal),
      at_(std::move(at)),
      written_(kSram.size, false) {
  record_.checked = true;
  // The hook's end address is inclusive, hence the - 1. The lambdas capture this, so the checker
  // must stay at its address while they are installed.
  hooks_.push_back(engine_.AddMemoryAccessHook(
      [this](uc_mem_type type, std::uint64_t address, int size, std::int64_t) {
        if (type == UC_MEM_WRITE) Written(static_cast<std::uint32_t>(address), static_cast<std::uint32_t>(size));
        else SramRead(static_cast<std::uint32_t>(address), static_cast<unsigned>(size));
      },
      kSram.base, kSram.base + kSram.size - 1));
  // This hook's range has its begin above its end, which Unicorn takes as the whole address space.
  if (settings_.hints)
    hooks_.push_back(engine_.AddMemoryAccessHook(
        [this](uc_mem_type type, std::uint64_t address, int size, std::int64_t) {
          Access(static_cast<std::uint32_t>(address), static_cast<unsigned>(size), type == UC_MEM_WRITE);
        },
        1, 0));
  devices_.bus().SetObserver(this);
}

// The bus holds a plain pointer to the checker, so it is taken back here; the devices must still
// exist then.
Checker::~Checker() { devices_.bus().SetObserver(nullptr); }

void Checker::Written(std::uint32_t address, std::uint32_t size) {
  // Goes byte by byte, so an access that runs over the edge of SRAM marks just the part inside.
  for (std::uint32_t a = address; a < address + size; ++a)
    if (kSram.Contains(a)) written_[a - kSram.base] = true;
}

void Checker::BitBandWrite(std::uint32_t alias) {
  // A store to the alias region does not name the SRAM byte it changes. Bit 13 of a word marks the
  // byte at word + 1, and the whole byte counts as written although one bit was stored.
  if (const auto bit = core::BitBandBit(alias); bit && kSram.Contains(bit->word)) Written(bit->word + bit->bit / 8, 1);
}

void Checker::SramRead(std::uint32_t address, unsigned size) {
  if (Reported(Rule::UninitialisedRead)) return;
  for (std::uint32_t a = address; a < address + size; ++a) {
    // The first unwritten byte is the one reported: a 4-byte read at 0x20000002 with only its
    // first two bytes written names 0x20000004.
    if (!kSram.Contains(a) || written_[a - kSram.base]) continue;
    std::uint8_t value = 0;
    engine_.Read(a, &value, 1);
    return Found(Rule::UninitialisedRead,
                 Format("%u-byte read at 0x%08x: byte 0x%08x was never written since power-on (it holds 0x%02x)", size,
                        address, a, value));
  }
}

void Checker::Access(std::uint32_t address, unsigned size, bool write) {
  // Doublewords (ldrd, strd, FP) need word alignment only, and fault without it whatever CCR says.
  const unsigned unit = std::min(size, 4u);
  // The unit test comes first and keeps a zero size out of the modulo. An 8-byte access at
  // 0x20000004 passes, as its unit is 4. With the trap on, the access faults by itself and needs
  // no hint.
  if (unit <= 1 || address % unit == 0 || Reported(Rule::UnalignedAccess) || at_().unaligned_trap) return;
  Found(Rule::UnalignedAccess, Format("%u-byte %s at 0x%08x, not a multiple of %u: allowed while CCR.UNALIGN_TRP "
                                      "is clear, the bus splits it",
                                      size, write ? "write" : "read", address, unit));
}

void Checker::BeforeInstruction(std::uint32_t pc) {
  // The sp seen here is what the preceding instruction left, so a finding is charged to that one's
  // pc. The exchange must come before the returns, or the remembered pc would go stale; the first
  // call has nothing to charge.
  const std::optional<std::uint32_t> before = std::exchange(previous_pc_, pc);
  if (Reported(Rule::StackBeyondSection) || !before) return;
  // The main stack only: thread stacks on the process stack live where the image puts them.
  const bool main_stack = (engine_.Reg(UC_ARM_REG_IPSR) & 0x1FFu) != 0 || (engine_.Reg(UC_ARM_REG_CONTROL) & 2u) == 0;
  if (!main_stack) return;
  const std::uint32_t sp = engine_.Reg(UC_ARM_REG_SP);
  // An sp equal to the base is a full stack and still allowed. The .data test matters where .data
  // lies above the base, as it can when the base fell back to the start of SRAM.
  if (sp < stack_.base) {
    Found(Rule::StackBeyondSection,
          Format("sp 0x%08x is %u bytes below the stack section's base 0x%08x", sp, stack_.base - sp, stack_.base),
          before);
  } else if (stack_.data_start && stack_.data_end && sp > *stack_.data_start && sp < *stack_.data_end) {
    Found(Rule::StackBeyondSection,
          Format("sp 0x%08x lies inside .data [0x%08x, 0x%08x)", sp, *stack_.data_start, *stack_.data_end), before);
  }
}

void Checker::RefusedWrite(std::uint32_t address) {
  // Refused writes to other addresses are left alone, as they break a different rule or none.
  const Region* region = kFlash.Contains(address) ? &kFlash : kRom.Contains(address) ? &kRom : nullptr;
  if (region == nullptr) return;
  Found(Rule::FlashOrRomWrite, Format("store to 0x%08x in %s, which is read-only to the core: a bus fault", address,
                                      region->name));
}

void Checker::Gated(const BusBlock& block, std::uint32_t address, bool write) {
  const char* reg = block.device != nullptr ? block.device->RegisterName(address - block.base) : nullptr;
  Found(Rule::ClockGatedAccess, Format("%s of %s %s (0x%08x) while its clock is gated: set %s first, a bus fault",
                                       write ? "write" : "read", block.description.c_str(), reg ? reg : "register",
                                       address, block.gate.c_str()));
}

void Checker::BeforeWrite(const BusBlock& block, std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (block.device == nullptr) return;
  // Merging into zero leaves only the bits this write brings, so reserved bits already set in the
  // register are not held against it.
  if (const std::uint32_t reserved = MergeWrite(0, offset, size, value) & block.device->ReservedBits(offset)) {
    const char* reg = block.device->RegisterName(offset);
    Found(Rule::ReservedBitsWritten, Format("%s %s <- 0x%08x sets reserved bits 0x%08x", block.description.c_str(),
                                           reg ? reg : "?", value, reserved));
  }
  for (unsigned i = 0; i < kUartCount; ++i)
    if (block.base == dev::uart::kUart0Base + dev::uart::kStride * i) return UartWrite(i, block, offset, size, value);
  if (block.base == dev::sysctl::kBase) SysCtlWrite(block, offset, MergeWrite(0, offset, size, value));
}

void Checker::UartWrite(unsigned index, const BusBlock& block, std::uint32_t offset, unsigned, std::uint32_t value) {
  using namespace dev::uart;
  Device& uart = *block.device;
  const std::uint32_t fr = uart.Read(FR, 4);  // brought up to now, as the write will be
  const std::uint32_t ctl = uart.Read(CTL, 4);
  const std::string name = block.description;
  if ((offset & ~3u) == DR) {
    // Must be judged before the write goes through, while FR still shows whether there was room
    // for this character.
    if ((fr & kFrTxFull) != 0)
      Found(Rule::CharacterLost, Format("%s DR <- 0x%02x while FR.TXFF is set: the character is lost", name.c_str(),
                                        value & 0xFFu));
    // UART0 is the one compared with the terminal's settings. The test waits for a character to be
    // sent, so half-finished settings during set-up are not reported.
    if (index == 0 && devices_.uart(0).Enabled() && !Reported(Rule::LineOutOfTolerance)) {
      const LineSettings line = devices_.Uarts().at(0).line;
      const FrameFormat sent{line.data_bits, line.parity, line.stop_bits};
      // A line without a baud rate counts as 100 % too slow, which is beyond any bound. At 9600
      // against a terminal at 10000 the error is -4 %, within the 4.6 % of 8N1; at 9500 it is -5 %
      // and reported.
      const double error = line.baud > 0 ? (line.baud - terminal_.baud) / terminal_.baud : -1.0;
      const double bound = LineTolerance(sent);
      const bool format_differs = sent.data_bits != terminal_.format.data_bits ||
                                  sent.parity != terminal_.format.parity ||
                                  sent.stop_bits != terminal_.format.stop_bits;
      if (format_differs || std::fabs(error) > bound)
        Found(Rule::LineOutOfTolerance,
              Format("UART0 sends %s at %.1f baud, the terminal reads %s at %u: %+.2f %% off (a 16x-sampling "
                     "receiver tolerates %.2f %% over the %u-bit frame)%s",
                     FrameName(sent).c_str(), line.baud, FrameName(terminal_.format).c_str(), terminal_.baud,
                     100.0 * error, 100.0 * bound, sent.BitsPerFrame(), format_differs ? ", and the formats differ" : ""));
    }
    return;
  }
  const std::uint32_t reg = offset & ~3u;
  if (reg != LCRH && reg != IBRD && reg != FBRD) return;
  // Either condition is enough: a UART just disabled may still be shifting out its last character,
  // which a new format or divisor would spoil.
  if ((ctl & kCtlUartEn) == 0 && (fr & kFrBusy) == 0) return;
  // The device's ROM configuration function disables the UART and waits for
  // it first; the board's model of it writes the registers alone.
  if (kRom.Contains(at_().pc)) return;
  Found(Rule::ReconfiguredWhileEnabled,
        Format("%s %s <- 0x%08x while %s (CTL 0x%08x, FR 0x%08x): disable the UART and wait for FR.BUSY to clear "
               "first",
               name.c_str(), uart.RegisterName(offset), value,
               (ctl & kCtlUartEn) != 0 ? "CTL.UARTEN is set" : "FR.BUSY is set", ctl, fr));
}

void Checker::SysCtlWrite(const BusBlock& block, std::uint32_t offset, std::uint32_t value) {
  using namespace dev::sysctl;
  if (offset != kSysCtlOffset(RCC) && offset != kSysCtlOffset(RCC2)) return;
  const SysCtl& sysctl = devices_.sysctl();
  // The written register's new value is paired with the other's present one, since the two
  // together decide the clock source.
  const std::uint32_t rcc = offset == kSysCtlOffset(RCC) ? value : sysctl.rcc();
  const std::uint32_t rcc2 = offset == kSysCtlOffset(RCC2) ? value : sysctl.rcc2();
  // Only the step from bypass to PLL needs the lock; a write that leaves the PLL selected, or
  // leaves it off, ends here.
  if (PllSelected(sysctl.rcc(), sysctl.rcc2()) || !PllSelected(rcc, rcc2)) return;
  const std::uint32_t ris = block.device->Read(kSysCtlOffset(RIS), 4);  // the lock status brought up to now
  if ((ris & kRisPllLock) != 0) return;
  Found(Rule::PllBeforeLock,
        Format("%s <- 0x%08x selects the PLL while RIS.PLLLRIS is clear (RIS 0x%08x): wait for the lock first",
               offset == kSysCtlOffset(RCC) ? "RCC" : "RCC2", value, ris));
}

// A given pc replaces the current one, as BeforeInstruction needs, while instruction and time stay
// those of the moment of detection.
void Checker::Found(Rule rule, std::string detail, std::optional<std::uint32_t> pc) {
  // The rule is marked before the callback runs, so a further breach raised from there is dropped.
  if (Reported(rule) || (Info(rule).hint && !settings_.hints)) return;
  reported_[static_cast<std::size_t>(rule)] = true;
  const At at = at_();
  Finding f{rule, pc.value_or(at.pc), {}, at.instruction, at.time, std::move(detail)};
  f.where = symbols_.Describe(f.pc);
  // A ROM function's access: the image's code it returns to.
  if (kRom.Contains(f.pc)) f.where += " (ROM, returning to " + symbols_.Describe(engine_.Reg(UC_ARM_REG_LR) & ~1u) + ")";
  // Recorded before the callback, so whoever is told can already find it in the record.
  record_.findings.push_back(f);
  if (settings_.found) settings_.found(f);
}

}  // namespace sim::check
