// The system registers: one table row each (or each array), with its name,
// address, word count, reset value and read and write actions. Reads and
// writes of a byte or halfword select the lanes of the word.
#include <cstdio>
#include <functional>

#include "sim/core/core.h"

namespace sim::core {

namespace {

// Gives load and store access to the memory-mapped system registers of Core by looking up a static
// table of accessors. FindRegister maps an address to its row; ReadRegister, WriteRegister and
// RegisterName turn the address into a word index within that row, and the first two also into a
// byte position. The rows hold no register state: their actions work on the Core passed in, on its
// plain fields or through nvic_, systick_ and dwt_. Writes that can change which exception is due
// set attention_, which makes CoreChecks::Before ask ExceptionDue again before a later
// instruction.
constexpr unsigned kIrqWords = (kIrqCount + 31) / 32;  // ISER0..ISER4 and friends
// One priority byte per interrupt, four to a word, rounded up so that a partly used last word
// still has an address: 7 interrupts would give (7 + 3) / 4 = 2 words.
constexpr unsigned kIprWords = (kIrqCount + 3) / 4;
constexpr std::uint32_t kMvfr0 = 0x10110021, kMvfr1 = 0x11000011;  // single precision FPU
// Applied after each CPACR write, so bits outside these two fields read back as 0 whatever was
// written.
constexpr std::uint32_t kCpacrFpFields = 0x00F00000;                 // CP10 and CP11 only
// Clears the low three bits, keeping FPCAR a multiple of 8: a write of 0x20001007 reads back as
// 0x20001000.
constexpr std::uint32_t kFpcarMask = ~7u;

// Takes the bits under lanes from value and the rest from old. With old 0x11223344, value
// 0x0000AB00 and lanes 0x0000FF00 the result is 0x1122AB44.
std::uint32_t Merge(std::uint32_t old, std::uint32_t value, std::uint32_t lanes) {
  return (old & ~lanes) | (value & lanes);
}

}  // namespace

// The actions take the Core as an argument instead of capturing one, because the single static
// table serves every Core instance.
struct Core::RegisterEntry {
  const char* name;
  // The address of word 0; word i of an array lies at address + 4 * i.
  std::uint32_t address;
  unsigned words;          // 1, or the length of an array (ISER0.., IPR0..)
  // Only reported by RegisterResets. No code here stores it into a Core, so it has to be kept in
  // step with the state the Core really resets to.
  std::uint32_t reset;     // the value after reset (for the array: each word)
  // The unsigned argument is the word index within the row, 0 for a single register. A read may
  // have a side effect, as SysTick.CSR has.
  std::function<std::uint32_t(Core&, unsigned)> read;
  // value and lanes: the bits the access writes (a byte write writes 8).
  std::function<void(Core&, unsigned, std::uint32_t, std::uint32_t)> write;  // null: read-only
};

// Builds the word from the exception state in nvic_ on each call, so there is no stored copy to go
// stale. The SHCSR write action also uses it as the old value to merge into.
std::uint32_t Core::shcsr() const {
  std::uint32_t v = 0;
  for (unsigned n : {exc::kMemManage, exc::kBusFault, exc::kUsageFault, exc::kSvcall, exc::kDebugMonitor,
                     exc::kPendSv, exc::kSysTick}) {
    if (nvic_.active(n)) v |= Nvic::ShcsrActiveBit(n);
    if (nvic_.pending(n)) v |= Nvic::ShcsrPendedBit(n);
    if (Nvic::ShcsrEnableBit(n) != 0 && nvic_.enabled(n)) v |= Nvic::ShcsrEnableBit(n);
  }
  return v;
}

// Returns the row whose words cover the address, or null when there is none. The pointer stays
// valid because the table is static.
const Core::RegisterEntry* Core::FindRegister(std::uint32_t address) {
  using E = RegisterEntry;
  // Priority bytes of system handlers 4..15: SHPRn byte k is exception 4n+k.
  auto shpr_read = [](unsigned first) {
    return [first](Core& c, unsigned) {
      std::uint32_t v = 0;
      for (unsigned k = 0; k < 4; ++k) v |= std::uint32_t{c.nvic_.priority_field(first + k)} << (8 * k);
      return v;
    };
  };
  // Only bytes touched by the access change a priority. A byte write at offset 2 of SHPR3 has
  // lanes 0x00FF0000, so only k = 2, exception 14, is set.
  auto shpr_write = [](unsigned first) {
    return [first](Core& c, unsigned, std::uint32_t value, std::uint32_t lanes) {
      for (unsigned k = 0; k < 4; ++k)
        if (((lanes >> (8 * k)) & 0xFFu) != 0) c.nvic_.SetPriorityField(first + k, (value >> (8 * k)) & 0xFFu);
      c.attention_ = true;
    };
  };
  // Set/clear registers of the interrupts: bit b of word i is interrupt 32i+b.
  auto irq_bits = [](Core& c, unsigned i, auto get) {
    // Bits past the last interrupt stay 0, and the range check comes first so that get is not
    // called for an exception number that does not exist. Word 1, bit 3 is interrupt 35.
    std::uint32_t v = 0;
    for (unsigned b = 0; b < 32; ++b) {
      const unsigned irq = 32 * i + b;
      if (irq < kIrqCount && get(c, exc::kIrq0 + irq)) v |= 1u << b;
    }
    return v;
  };
  // Calls act only for bits that are 1, so writing 0 leaves an interrupt alone, as set and clear
  // registers require.
  auto irq_each = [](Core& c, unsigned i, std::uint32_t bits, auto act) {
    for (unsigned b = 0; b < 32; ++b) {
      const unsigned irq = 32 * i + b;
      if (irq < kIrqCount && ((bits >> b) & 1u) != 0) act(c, exc::kIrq0 + irq);
    }
    c.attention_ = true;
  };
  auto is_enabled = [](Core& c, unsigned n) { return c.nvic_.enabled(n); };
  auto zero = [](Core&, unsigned) { return 0u; };
  auto ignore = [](Core&, unsigned, std::uint32_t, std::uint32_t) {};
  auto is_pending = [](Core& c, unsigned n) { return c.nvic_.pending(n); };
  auto is_active = [](Core& c, unsigned n) { return c.nvic_.active(n); };

  // Built once, on the first call. The actions outlive that call, so they must capture the helper
  // lambdas by value; a reference to a local would dangle. Plain registers merge the written lanes
  // and then mask off bits that are not kept, while the fault status registers clear the bits
  // written as 1.
  static const E table[] = {
      {"SCB.ICTR", scs::ICTR, 1, kIrqWords - 1, [](Core&, unsigned) { return kIrqWords - 1; }, nullptr},
      {"SCB.ACTLR", scs::ACTLR, 1, 0, [](Core& c, unsigned) { return c.actlr_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.actlr_ = Merge(c.actlr_, v, l) & kActlrWritable; }},
      {"SysTick.CSR", scs::SYST_CSR, 1, kSystCsrReset, [](Core& c, unsigned) { return c.systick_.ReadCsr(); },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) {
         // Merges with PeekCsr because ReadCsr would clear COUNTFLAG, and a write must not lose
         // it.
         c.systick_.WriteCsr(Merge(c.systick_.PeekCsr(), v, l));
       }},
      {"SysTick.RVR", scs::SYST_RVR, 1, 0, [](Core& c, unsigned) { return c.systick_.rvr(); },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.systick_.WriteRvr(Merge(c.systick_.rvr(), v, l)); }},
      {"SysTick.CVR", scs::SYST_CVR, 1, 0, [](Core& c, unsigned) { return c.systick_.cvr(); },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t) { c.systick_.WriteCvr(v); }},
      {"SysTick.CALIB", scs::SYST_CALIB, 1, kSystCalibValue, [](Core&, unsigned) { return kSystCalibValue; }, nullptr},
      {"NVIC.ISER", scs::ISER0, kIrqWords, 0, [=](Core& c, unsigned i) { return irq_bits(c, i, is_enabled); },
       [=](Core& c, unsigned i, std::uint32_t v, std::uint32_t l) {
         irq_each(c, i, v & l, [](Core& cc, unsigned n) { cc.nvic_.SetEnabled(n, true); });
       }},
      {"NVIC.ICER", scs::ICER0, kIrqWords, 0, [=](Core& c, unsigned i) { return irq_bits(c, i, is_enabled); },
       [=](Core& c, unsigned i, std::uint32_t v, std::uint32_t l) {
         // The bits must be v & l and not a Merge with the old word: the register reads back the
         // enabled interrupts, so merging would disable those outside a byte write too.
         irq_each(c, i, v & l, [](Core& cc, unsigned n) { cc.nvic_.SetEnabled(n, false); });
       }},
      {"NVIC.ISPR", scs::ISPR0, kIrqWords, 0, [=](Core& c, unsigned i) { return irq_bits(c, i, is_pending); },
       [=](Core& c, unsigned i, std::uint32_t v, std::uint32_t l) {
         irq_each(c, i, v & l, [](Core& cc, unsigned n) { cc.Pend(n); });
       }},
      {"NVIC.ICPR", scs::ICPR0, kIrqWords, 0, [=](Core& c, unsigned i) { return irq_bits(c, i, is_pending); },
       [=](Core& c, unsigned i, std::uint32_t v, std::uint32_t l) {
         irq_each(c, i, v & l, [](Core& cc, unsigned n) { cc.nvic_.SetPending(n, false); });
       }},
      {"NVIC.IABR", scs::IABR0, kIrqWords, 0, [=](Core& c, unsigned i) { return irq_bits(c, i, is_active); }, nullptr},
      {"NVIC.IPR", scs::IPR0, kIprWords, 0,
       [](Core& c, unsigned i) {
         std::uint32_t v = 0;
         for (unsigned k = 0; k < 4; ++k) {
           const unsigned irq = 4 * i + k;
           // Interrupt 4i+k sits in byte k: word 2, byte 1 is interrupt 9, in bits 8 to 15.
           if (irq < kIrqCount) v |= std::uint32_t{c.nvic_.priority_field(exc::kIrq0 + irq)} << (8 * k);
         }
         return v;
       },
       [](Core& c, unsigned i, std::uint32_t v, std::uint32_t l) {
         for (unsigned k = 0; k < 4; ++k) {
           const unsigned irq = 4 * i + k;
           if (irq < kIrqCount && ((l >> (8 * k)) & 0xFFu) != 0)
             c.nvic_.SetPriorityField(exc::kIrq0 + irq, (v >> (8 * k)) & 0xFFu);
         }
         c.attention_ = true;
       }},
      {"SCB.CPUID", scs::CPUID, 1, kCpuidValue, [](Core&, unsigned) { return kCpuidValue; }, nullptr},
      {"SCB.ICSR", scs::ICSR, 1, icsr::kRetToBase,
       [](Core& c, unsigned) {
         std::uint32_t v = c.active_exception() & icsr::kVectActiveMask;
         if (c.nvic_.pending(exc::kNmi)) v |= icsr::kNmiPendSet;
         if (c.nvic_.pending(exc::kPendSv)) v |= icsr::kPendSvSet;
         if (c.nvic_.pending(exc::kSysTick)) v |= icsr::kPendStSet;
         if (c.nvic_.AnyInterruptPending()) v |= icsr::kIsrPending;
         v |= (c.nvic_.HighestPending() & 0x1FFu) << icsr::kVectPendingShift;
         // Also set when no exception is active, which agrees with the reset value of the row.
         if (c.nvic_.ActiveCount() <= 1) v |= icsr::kRetToBase;
         return v;
       },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) {
         // The bits are commands, not storage: those outside the access are dropped and a 0 does
         // nothing.
         v &= l;
         if ((v & icsr::kNmiPendSet) != 0) c.Pend(exc::kNmi);
         // When the set and clear bits are both written as 1, set wins; the same holds for SysTick
         // below.
         if ((v & icsr::kPendSvSet) != 0) c.Pend(exc::kPendSv);
         else if ((v & icsr::kPendSvClr) != 0) c.nvic_.SetPending(exc::kPendSv, false);
         if ((v & icsr::kPendStSet) != 0) c.Pend(exc::kSysTick);
         else if ((v & icsr::kPendStClr) != 0) c.nvic_.SetPending(exc::kSysTick, false);
       }},
      {"SCB.VTOR", scs::VTOR, 1, 0, [](Core& c, unsigned) { return c.vtor_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.vtor_ = Merge(c.vtor_, v, l) & kVtorMask; }},
      {"SCB.AIRCR", scs::AIRCR, 1, aircr::kVectKeyRead,
       [](Core& c, unsigned) { return aircr::kVectKeyRead | (c.nvic_.prigroup() << aircr::kPriGroupShift); },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) {
         // Requiring all lanes means that a byte or halfword write changes nothing, even if its
         // bits match part of the key.
         if (l != 0xFFFFFFFFu || (v & aircr::kKeyMask) != aircr::kVectKeyWrite) return;  // the key guards it
         c.nvic_.set_prigroup((v & aircr::kPriGroupMask) >> aircr::kPriGroupShift);
         // Only records the request; the write itself resets nothing.
         if ((v & aircr::kSysResetReq) != 0) c.reset_requested_ = true;
         c.attention_ = true;
       }},
      {"SCB.SCR", scs::SCR, 1, 0, [](Core& c, unsigned) { return c.scr_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.scr_ = Merge(c.scr_, v, l) & scr::kWritable; }},
      {"SCB.CCR", scs::CCR, 1, kCcrReset, [](Core& c, unsigned) { return c.ccr_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.ccr_ = Merge(c.ccr_, v, l) & ccr::kWritable; }},
      {"SCB.SHPR1", scs::SHPR1, 1, 0, shpr_read(4), shpr_write(4)},
      {"SCB.SHPR2", scs::SHPR2, 1, 0, shpr_read(8), shpr_write(8)},
      {"SCB.SHPR3", scs::SHPR3, 1, 0, shpr_read(12), shpr_write(12)},
      {"SCB.SHCSR", scs::SHCSR, 1, 0, [](Core& c, unsigned) { return c.shcsr(); },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) {
         // Here a 0 clears state, so lanes outside the access must carry their current bits or a
         // byte write would wipe them.
         v = Merge(c.shcsr(), v, l);
         // Keep this list equal to the one in shcsr(): an exception missing there would merge as 0
         // and be cleared by a partial write.
         for (unsigned n : {exc::kMemManage, exc::kBusFault, exc::kUsageFault, exc::kSvcall, exc::kDebugMonitor,
                            exc::kPendSv, exc::kSysTick}) {
           c.nvic_.SetActive(n, (v & Nvic::ShcsrActiveBit(n)) != 0);
           // An exception without a pended bit in this register must be skipped, or any SHCSR
           // write would clear its pending state. The enable bit below is guarded for the same
           // reason.
           if (Nvic::ShcsrPendedBit(n) != 0) c.nvic_.SetPending(n, (v & Nvic::ShcsrPendedBit(n)) != 0);
           if (Nvic::ShcsrEnableBit(n) != 0) c.nvic_.SetEnabled(n, (v & Nvic::ShcsrEnableBit(n)) != 0);
         }
         c.attention_ = true;
       }},
      {"SCB.CFSR", scs::CFSR, 1, 0, [](Core& c, unsigned) { return c.cfsr_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.cfsr_ &= ~(v & l); }},
      {"SCB.HFSR", scs::HFSR, 1, 0, [](Core& c, unsigned) { return c.hfsr_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.hfsr_ &= ~(v & l); }},
      {"SCB.DFSR", scs::DFSR, 1, 0, [](Core& c, unsigned) { return c.dfsr_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.dfsr_ &= ~(v & l); }},
      {"SCB.MMFAR", scs::MMFAR, 1, 0, [](Core& c, unsigned) { return c.mmfar_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.mmfar_ = Merge(c.mmfar_, v, l); }},
      {"SCB.BFAR", scs::BFAR, 1, 0, [](Core& c, unsigned) { return c.bfar_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.bfar_ = Merge(c.bfar_, v, l); }},
      {"SCB.AFSR", scs::AFSR, 1, 0, [](Core&, unsigned) { return 0u; }, [](Core&, unsigned, std::uint32_t, std::uint32_t) {}},
      {"SCB.CPACR", scs::CPACR, 1, 0, [](Core& c, unsigned) { return c.cpacr_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.cpacr_ = Merge(c.cpacr_, v, l) & kCpacrFpFields; }},
      {"DCB.DEMCR", scs::DEMCR, 1, 0, [](Core& c, unsigned) { return c.demcr_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.demcr_ = Merge(c.demcr_, v, l); }},
      {"NVIC.STIR", scs::STIR, 1, 0, [](Core&, unsigned) { return 0u; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t) { c.PendInterrupt(v & 0x1FFu); }},
      {"FPU.FPCCR", scs::FPCCR, 1, kFpccrReset, [](Core& c, unsigned) { return c.fpccr_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.fpccr_ = Merge(c.fpccr_, v, l) & fpccr::kWritable; }},
      {"FPU.FPCAR", scs::FPCAR, 1, 0, [](Core& c, unsigned) { return c.fpcar_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.fpcar_ = Merge(c.fpcar_, v, l) & kFpcarMask; }},
      {"FPU.FPDSCR", scs::FPDSCR, 1, 0, [](Core& c, unsigned) { return c.fpdscr_; },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.fpdscr_ = Merge(c.fpdscr_, v, l) & fpdscr::kFields; }},
      {"FPU.MVFR0", scs::MVFR0, 1, kMvfr0, [](Core&, unsigned) { return kMvfr0; }, nullptr},
      {"FPU.MVFR1", scs::MVFR1, 1, kMvfr1, [](Core&, unsigned) { return kMvfr1; }, nullptr},
      {"DWT.CTRL", dwt::CTRL, 1, kDwtCtrlReset, [](Core& c, unsigned) { return c.dwt_.ctrl(); },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.dwt_.WriteCtrl(Merge(c.dwt_.ctrl(), v, l)); }},
      {"DWT.CYCCNT", dwt::CYCCNT, 1, 0, [](Core& c, unsigned) { return c.dwt_.cyccnt(); },
       [](Core& c, unsigned, std::uint32_t v, std::uint32_t l) { c.dwt_.WriteCyccnt(Merge(c.dwt_.cyccnt(), v, l)); }},
      {"DWT.CPICNT", dwt::CPICNT, 1, 0, zero, ignore},
      {"DWT.EXCCNT", dwt::CPICNT + 4, 1, 0, zero, ignore},
      {"DWT.SLEEPCNT", dwt::CPICNT + 8, 1, 0, zero, ignore},
      {"DWT.LSUCNT", dwt::CPICNT + 12, 1, 0, zero, ignore},
      {"DWT.FOLDCNT", dwt::CPICNT + 16, 1, 0, zero, ignore},
  };
  // Any byte of a word finds the row of that word.
  const std::uint32_t word = address & ~3u;
  for (const E& e : table)
    if (word >= e.address && word < e.address + 4 * e.words) return &e;
  return nullptr;
}

// Tests only the address windows, so true does not promise a row: FindRegister may still return
// null. Subtracting the base after the lower bound check avoids overflow in base plus size.
bool Core::InSystemSpace(std::uint32_t address) {
  return (address >= scs::kBase && address - scs::kBase < scs::kSize) ||
         (address >= dwt::kBase && address - dwt::kBase < dwt::kSize);
}

std::optional<std::uint32_t> Core::ReadRegister(std::uint32_t address, unsigned size) {
  const RegisterEntry* e = FindRegister(address);
  if (e == nullptr) return std::nullopt;
  // Reads the whole word even for a byte access, so its side effects happen in full: reading any
  // byte of SysTick.CSR clears COUNTFLAG.
  const std::uint32_t word = e->read(*this, ((address & ~3u) - e->address) / 4);
  if (size >= 4) return word;
  // A halfword at offset 2 of 0x12345678 shifts by 16 and masks with 0xFFFF, giving 0x1234. Word
  // reads have returned already, since shifting 1u by 32 is undefined.
  return (word >> ((address & 3u) * 8)) & ((1u << (size * 8)) - 1);
}

// False means that no register has this address.
bool Core::WriteRegister(std::uint32_t address, unsigned size, std::uint32_t value) {
  const RegisterEntry* e = FindRegister(address);
  if (e == nullptr) return false;
  if (e->write) {
    const unsigned shift = (address & 3u) * 8;
    // A byte write of 0xAB at offset 1 gives shift 8, lanes 0x0000FF00 and value 0x0000AB00. Full
    // words take the constant because 1u << 32 is undefined.
    const std::uint32_t lanes = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1) << shift;
    e->write(*this, ((address & ~3u) - e->address) / 4, value << (size >= 4 ? 0 : shift), lanes);
  }
  return true;  // a write to a read-only register is ignored
}

std::string Core::RegisterName(std::uint32_t address) {
  const RegisterEntry* e = FindRegister(address);
  if (e == nullptr) return {};
  if (e->words == 1) return e->name;
  // Array names get their word index: the third word of NVIC.IPR becomes NVIC.IPR2.
  return std::string(e->name) + std::to_string(((address & ~3u) - e->address) / 4);
}

// For the tests: every register with its reset value.
std::vector<Core::RegisterReset> Core::RegisterResets() {
  std::vector<RegisterReset> out;
  // Walks addresses rather than rows, so each word of an array gets its own entry, and addresses
  // without a row are skipped.
  for (std::uint32_t a = scs::kBase; a < scs::kBase + scs::kSize; a += 4)
    if (const RegisterEntry* e = FindRegister(a)) out.push_back({RegisterName(a), a, e->reset});
  // Stops after the event counters, not at the end of the DWT window; a row added beyond them
  // would need a higher bound to be listed.
  for (std::uint32_t a = dwt::kBase; a < dwt::CPICNT + 4 * dwt::kEventCounters; a += 4)
    if (const RegisterEntry* e = FindRegister(a)) out.push_back({RegisterName(a), a, e->reset});
  return out;
}

}  // namespace sim::core
