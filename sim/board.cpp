#include "sim/board.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>
#include <utility>

#include "platform/device/registers.h"
#include "sim/core/bit_band.h"
#include "sim/rom_model.h"
#include "sim/it_state.h"

namespace sim {
namespace {

static_assert(core::kIrqCount == dev::kInterruptCount, "the core model and the device agree on the interrupts");

// The engine's own exception numbers that reach the interrupt hook.
constexpr std::uint32_t kCpuUndefined = 1, kCpuSvc = 2, kCpuPrefetchAbort = 3, kCpuDataAbort = 4;
constexpr std::uint32_t kCpuBkpt = 7, kCpuExceptionExit = 8, kCpuNoCoprocessor = 17, kCpuInvalidState = 18;

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

}  // namespace

std::string Describe(Outcome o) {
  switch (o) {
    case Outcome::ParkedAfterMain: return "parked after main returned";
    case Outcome::ParkedInHandler: return "parked in an exception handler";
    case Outcome::ParkedElsewhere: return "parked in thread mode";
    case Outcome::LockedUp: return "locked up";
    case Outcome::Asleep: return "asleep with no wake-up source";
    case Outcome::LimitReached: return "instruction limit reached";
    case Outcome::UntilReached: return "stopped at the requested symbol";
    case Outcome::ModelStopped: return "stopped: outside the board model";
    case Outcome::KilledByDebugger: return "killed by the debugger";
  }
  return "?";
}

// ---- Construction and power-on ------------------------------------------------

Board::Board(const ElfImage& image, Options options)
    : options_(std::move(options)),
      symbols_(image.symbol_table()),
      entry_(image.entry()),
      layout_(ImageLayout::From(symbols_)),
      flash_(kFlash.size, 0xFF),
      engine_(std::make_unique<uc::Engine>()),
      sysctl_(*this, options_.clock_timing),
      uarts_{Uart(*this), Uart(*this), Uart(*this)},
      core_access_(*engine_),
      core_(core_access_),
      scs_space_(core_, core::scs::kBase),
      dwt_space_(core_, core::dwt::kBase),
      receiver_(options_.terminal0),
      injected_(options_.inject.size(), false) {

  uc::Engine& e = *engine_;
  e.MapMemory(kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC);
  e.MapMemory(kSram.base, kSram.size, UC_PROT_ALL);
  e.MapMemory(kRom.base, kRom.size, UC_PROT_READ | UC_PROT_EXEC);

  for (const Segment& seg : image.segments()) {
    if (!kFlash.Holds(seg.paddr, static_cast<std::uint32_t>(seg.bytes.size())) ||
        seg.bytes.size() > kFlash.size) {
      throw BadImage("a loadable segment at " + Hex(seg.paddr) + " (" + std::to_string(seg.bytes.size()) +
                     " bytes) does not lie in flash");
    }
    e.Write(seg.paddr, seg.bytes.data(), seg.bytes.size());
    std::copy(seg.bytes.begin(), seg.bytes.end(), flash_.begin() + (seg.paddr - kFlash.base));
  }
  RomModel::Install(e);

  // The bus: every block the board models, with its clock gate.
  bus_.Add({"SYSCTL", "system-control", dev::sysctl::kBase, dev::kBlockSize, {}, &sysctl_});
  bus_.Add({"GPIOA", "GPIO port A", dev::gpio::kPortABase, dev::kBlockSize,
            [this] { return sysctl_.GpioClocked(0); }, &gpio_});
  for (unsigned i = 0; i < kUartCount; ++i) {
    const std::string name = "UART" + std::to_string(i);
    bus_.Add({name, name, dev::uart::kUart0Base + dev::uart::kStride * i, dev::uart::kStride,
              [this, i] { return sysctl_.UartClocked(i); }, &uarts_[i]});
  }
  bus_.Add({"", "system", kSystemControlSpace.base, kSystemControlSpace.size, {}, &scs_space_});
  bus_.Add({"", "DWT", kDwt.base, kDwt.size, {}, &dwt_space_});
  bus_.SetTrace(options_.trace);

  landmarks_.main = symbols_.Address(kMainSymbol);
  if (const Symbol* s = symbols_.Find(kAbortSymbol)) landmarks_.abort = Region{"abort", s->address, std::max<std::uint32_t>(s->size, 2)};
  landmarks_.clock_set = symbols_.Address(kClockSet);
  landmarks_.clock_source_set = symbols_.Address(kClockSourceSet);
  if (options_.until) {
    landmarks_.until = symbols_.Address(*options_.until);
    if (!landmarks_.until) throw BadImage("the image has no symbol " + *options_.until);
  }

  InstallHooks();
  PowerOn();
}

Board::~Board() { hooks_.clear(); }

void Board::InstallHooks() {
  uc::Engine& e = *engine_;
  for (const Region& window : {kPeripherals, kSystemControlSpace, kDwt}) {
    const std::uint32_t base = window.base;
    // The private peripheral bus (system control space, DWT) is for
    // privileged code; its stores are not buffered, so a refused one faults
    // precisely.
    const bool private_bus = base != kPeripherals.base;
    auto require_privilege = [this, private_bus](std::uint32_t address, bool write) {
      if (private_bus && !core_.SystemAccessAllowed(address, write))
        throw BusError(address, "unprivileged access to the system control space");
    };
    e.MapMmio(
        base, window.size,
        [this, base, require_privilege](std::uint64_t offset, unsigned size) {
          std::uint32_t value = 0;
          Guarded([&] {
            const std::uint32_t address = base + static_cast<std::uint32_t>(offset);
            DeviceAccess(address, false);
            require_privilege(address, false);
            value = bus_.Read(address, size);
          });
          return std::uint64_t{value};
        },
        [this, base, require_privilege](std::uint64_t offset, unsigned size, std::uint64_t value) {
          Guarded([&] {
            DeviceAccess(base + static_cast<std::uint32_t>(offset), true);
            limits_dirty_ = true;
            require_privilege(base + static_cast<std::uint32_t>(offset), true);
            try {
              Apply(bus_.Write(base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value)));
            } catch (const BusError& error) {
              if (!WriteFault(error.address(), error.what())) throw;
            }
            if (core_.reset_requested()) RequestStop(SystemResetStop{});
            const bool trap = (core_.ccr() & core::ccr::kUnalignTrp) != 0;
            if (trap != unaligned_hook_.has_value()) RequestStop(RehookStop{});
            // Divisions are hooked only while CCR.DIV_0_TRP is set.
            if (const bool div0 = (core_.ccr() & core::ccr::kDiv0Trp) != 0; div0 != div0_trap_) {
              div0_trap_ = div0;
              clear_blocks_ = true;
              RequestStop(RehookStop{});
            }
          });
        });
  }
  MapBitBand();
  hooks_.push_back(e.AddRawBlockHook(&Board::OnBlock, this));
  // ROM and the functions the board watches for run hooked; the ROM's trap
  // hook comes after, as the instruction is counted before the call is made.
  HookInstructions(kRom.base, kRom.base + kRom.size - 2);
  for (const auto& at : {landmarks_.main, landmarks_.clock_set, landmarks_.clock_source_set, landmarks_.until})
    if (at) HookInstructions(*at, *at);
  hooks_.push_back(e.AddCodeHook(
      [this](std::uint64_t address, std::uint32_t) { Guarded([&] { RomTrap(static_cast<std::uint32_t>(address)); }); },
      rom_layout::kTrapBase, rom_layout::kTrapEnd - 1));
  hooks_.push_back(e.AddInterruptHook([this](std::uint32_t intno) { Guarded([&] { CoreException(intno); }); }));
  hooks_.push_back(e.AddInvalidMemoryHook([this](uc_mem_type type, std::uint64_t address, int, std::int64_t) {
    fault_address_ = static_cast<std::uint32_t>(address);
    fault_write_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    return false;  // the engine ends the run with the matching error
  }));
}

void Board::WatchWrites(std::uint32_t begin, std::uint32_t end) {
  watching_writes_ = true;  // the count at each write is the exact one only with every instruction hooked
  hooks_.push_back(engine_->AddMemoryWriteHook(
      [this](uc_mem_type, std::uint64_t, int, std::int64_t) { watched_writes_.push_back(count_); }, begin, end - 1));
}

void Board::PowerOn() {
  // SRAM comes up with whatever the cells hold: seeded noise here.
  std::mt19937 noise(options_.sram_seed);
  std::vector<std::uint32_t> sram(kSram.size / 4);
  for (auto& w : sram) w = static_cast<std::uint32_t>(noise());
  engine_->Write(kSram.base, sram.data(), kSram.size);
  ResetCore();
  if (options_.start_at_entry) {
    // A debugger sets the pc to the entry and leaves the stack pointer as it was.
    engine_->SetReg(UC_ARM_REG_SP, options_.entry_sp);
    engine_->SetReg(UC_ARM_REG_PC, entry_ & ~1u);
  }
}

bool Board::ResetCore() {
  sysctl_.Reset();
  gpio_.Reset();
  for (auto& u : uarts_) u.Reset();
  main_entered_ = main_returned_ = false;
  main_return_.reset();
  main_return_watch_ = 1;
  previous_.reset();
  it_count_ = 0;
  special_written_ = fp_ran_ = false;
  monitor_cleared_ = true;
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) engine_->SetReg(r, 0);
  // Masks, CONTROL, LR, xPSR, SP_main and the PC from the vector table, and
  // every system register. An even reset vector faults on the first
  // instruction (INVSTATE); only an unreadable vector table locks up.
  core_.Reset();
  if (const bool div0 = (core_.ccr() & core::ccr::kDiv0Trp) != 0; div0 != div0_trap_) {
    div0_trap_ = div0;
    clear_blocks_ = true;
  }
  return !core_.locked_up();
}

// ---- The run ------------------------------------------------------------------

Result Board::Run() { return std::get<Result>(RunLoop()); }

// The run, then the UARTs finish what they hold: time goes on, the core stays.
std::variant<Result, DebugHalt> Board::RunLoop() {
  auto outcome = RunCore();
  if (auto* r = std::get_if<Result>(&outcome)) {
    r->time = clock_.Now();
    wire_report_.core_running = r->time - waited_;
    Drain();
  }
  return outcome;
}

std::variant<Result, DebugHalt> Board::Run(const DebugRun& debug) {
  std::vector<uc::Hook> watches;
  for (const auto& [first, last] : debug.watch_ranges) {
    watches.push_back(engine_->AddMemoryAccessHook(
        [this](uc_mem_type type, std::uint64_t address, int size, std::int64_t) {
          if (debug_ == nullptr || !debug_->watch || !std::holds_alternative<std::monostate>(stop_)) return;
          if (debug_->watch(static_cast<std::uint32_t>(address), static_cast<unsigned>(size), type == UC_MEM_WRITE))
            RequestStop(DebugStop{DebugHalt::Watchpoint});
        },
        first, last));
  }
  debug_ = &debug;
  debug_reached_ = 0;
  struct Detach {
    const DebugRun*& debug;
    ~Detach() { debug = nullptr; }
  } detach{debug_};
  return RunLoop();
}

void Board::Reset() {
  Trace("  reset by the debugger after " + std::to_string(count_) + " instructions");
  ++resets_;
  Sync();
  ResetCore();
  Sync();
}

std::variant<Result, DebugHalt> Board::RunCore() {
  uc::Engine& e = *engine_;
  if (core_.locked_up()) return Finish(Outcome::LockedUp, exc::kLockupPc);
  std::uint32_t pc = e.Reg(UC_ARM_REG_PC);
  waiting_in_park_ = false;  // a resumed run (a debugger may have moved the pc) looks at the park afresh
  bool transparent = false;  // the last run stopped only for an exact run or at its end
  for (;;) {
    // CCR.UNALIGN_TRP: every access checked while it is set.
    const bool trap = (core_.ccr() & core::ccr::kUnalignTrp) != 0;
    if (trap != unaligned_hook_.has_value()) {
      if (trap) {
        unaligned_hook_ = e.AddMemoryAccessHook(
            [this](uc_mem_type, std::uint64_t address, int size, std::int64_t) {
              if (size > 1 && (address % static_cast<unsigned>(size)) != 0) RequestFault(core::Fault::Unaligned, last_pc_);
            },
            1, 0);
      } else {
        unaligned_hook_.reset();
      }
      e.FlushTranslations();
    }
    // Every instruction hooked in exact mode and for an exact run; a change
    // of mode translates all code again.
    if (clear_blocks_) {
      clear_blocks_ = false;
      blocks_.Clear();
    }
    HookDeviceBlocks();
    const bool exact = WantExactMode() || exact_run_.has_value();
    if (exact != every_instruction_.has_value()) {
      if (exact) {
        every_instruction_ = e.AddCodeHook([this](std::uint64_t address, std::uint32_t size) {
          Guarded([&] { EveryInstruction(static_cast<std::uint32_t>(address), size); });
        });
      } else {
        every_instruction_.reset();
      }
      if (!exact_run_) {
        e.FlushTranslations();
        forget_code_.clear();
      }
    }
    if (exact_run_) forget_code_.emplace_back(exact_run_->begin, exact_run_->begin + exact_run_->size);
    ForgetPendingCode();
    exact_entered_ = device_touched_ = false;
    exact_next_.reset();
    block_ = nullptr;
    fast_ = false;
    sp_.reset();
    limits_dirty_ = true;
    stop_ = std::monostate{};
    fault_address_.reset();
    // A run starts where the last stopped, which is inside an IT block only
    // after an exception return into one. A run that only hooks or unhooks
    // a block goes on with the state as it was.
    if (!transparent) {
      it_origin_ = {pc, ItStateOfXpsr(e.Reg(UC_ARM_REG_XPSR))};
      it_remaining_ = ItRemaining(it_origin_.state);
    }
    transparent = false;
    const uc_err err = e.Start(pc);
    if (auto* failed = std::get_if<CallbackFailed>(&stop_)) std::rethrow_exception(failed->error);
    pc = e.Reg(UC_ARM_REG_PC);
    // Stopped where a block starts: the engine's pc may be one it synced before.
    if (block_stop_pc_) {
      pc = *std::exchange(block_stop_pc_, std::nullopt);
      e.SetReg(UC_ARM_REG_PC, pc);
    }
    const bool data_fault = err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED || err == UC_ERR_READ_PROT ||
                            err == UC_ERR_WRITE_PROT;
    // The block the engine was in: how much of it ran.
    if (block_ != nullptr) {
      if (!std::holds_alternative<std::monostate>(stop_)) {
        if (!block_->Contains(pc)) SettleTo(block_->count());
      } else if (data_fault) {
        // The engine leaves pc at the block's start: the access finds the instruction.
        const std::uint32_t i = LocateAccess(fault_address_.value_or(0), fault_write_);
        if (i >= cursor_) SettleTo(i + 1, i);
        pc = last_pc_ = block_->insns[i].pc;
      } else {
        SettleTo(block_->Contains(pc) ? block_->IndexOf(pc) : block_->count());
      }
      block_ = nullptr;
    }
    if (exact_run_) {
      TimeBlock(exact_run_->begin, exact_run_->size);
      every_instruction_.reset();
      forget_code_.emplace_back(exact_run_->begin, exact_run_->begin + exact_run_->size);
      if (exact_next_) forget_code_.push_back(*exact_next_);
      if (device_touched_) device_blocks_.emplace_back(exact_run_->begin, exact_run_->begin + exact_run_->size);
      exact_run_.reset();
    }
    if (err != UC_ERR_OK && std::holds_alternative<std::monostate>(stop_)) {
      switch (err) {
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_WRITE_PROT:
          // A buffered write: the store is done as far as the core goes; the
          // bus error comes back later (the emulator never wrote it).
          if (WriteFault(fault_address_.value_or(0), "write to " + Hex(fault_address_.value_or(0)))) {
            pc += FactsAt(pc).size;
            continue;
          }
          [[fallthrough]];
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_READ_PROT:
          stop_ = ExceptionStop{ExceptionStop::Kind::Fault, last_pc_, core::Fault::PreciseDataBusError,
                                fault_address_.value_or(0), ItStateAt(last_pc_)};
          break;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
          stop_ = ExceptionStop{ExceptionStop::Kind::Fault, fault_address_.value_or(pc),
                                core::Fault::InstructionBusError};
          break;
        case UC_ERR_INSN_INVALID:
          // The emulator also ends here for code it reached with EPSR.T clear.
          stop_ = (e.Reg(UC_ARM_REG_XPSR) & exc::kXpsrThumb) == 0
                      ? ExceptionStop{ExceptionStop::Kind::Fault, pc, core::Fault::InvalidState}
                      : ExceptionStop{ExceptionStop::Kind::Fault, last_pc_, core::Fault::UndefinedInstruction, 0,
                                      ItStateAt(last_pc_)};
          break;
        default:
          throw uc::Error("the emulator stopped at " + symbols_.Describe(pc), err);
      }
    }
    const PendingStop stop = std::exchange(stop_, std::monostate{});
    if (std::holds_alternative<std::monostate>(stop))
      throw std::runtime_error("the emulator returned without a stop at " + symbols_.Describe(pc));
    if (const auto* exact_run = std::get_if<ExactRunStop>(&stop)) {
      exact_run_ = *exact_run;
      transparent = true;
      continue;
    }
    if (std::holds_alternative<ExactDoneStop>(stop)) {
      transparent = true;
      continue;
    }
    if (std::holds_alternative<LimitStop>(stop)) return Finish(Outcome::LimitReached, pc);
    if (std::holds_alternative<RehookStop>(stop)) continue;  // the hooks change at the top of the loop
    if (std::holds_alternative<UntilStop>(stop)) return Finish(Outcome::UntilReached, pc);
    if (const auto* stopped = std::get_if<ModelStopped>(&stop)) return Finish(Outcome::ModelStopped, pc, stopped);
    if (const auto* halted = std::get_if<DebugStop>(&stop)) {
      // The engine abandons the instruction whose access hit a watchpoint
      // (the accesses it made so far are done, its registers untouched); it
      // runs again, whole, on resume: count it then.
      if (halted->halt == DebugHalt::Watchpoint) --count_;
      return halted->halt;
    }
    if (std::holds_alternative<ParkStop>(stop) && EventsPending()) {
      Happened("parked at " + symbols_.Describe(pc) + " (" + exc::Name(active_exception()) +
               "); running on for the events still to come");
      waiting_in_park_ = true;
      continue;
    }
    if (std::holds_alternative<ParkStop>(stop)) {
      const bool in_abort = landmarks_.abort && landmarks_.abort->Contains(pc);
      const Outcome o = active_exception() != exc::kThread ? Outcome::ParkedInHandler
                        : main_returned_ && in_abort ? Outcome::ParkedAfterMain
                                                     : Outcome::ParkedElsewhere;
      return Finish(o, pc);
    }
    waiting_in_park_ = false;  // what comes next may park again
    if (std::holds_alternative<ResetStop>(stop)) {
      Trace("  reset after " + std::to_string(count_) + " instructions");
      Happened("reset at " + symbols_.Describe(pc));
      reset_done_ = true;
      ++resets_;
      if (!ResetWithDevices()) return Finish(Outcome::LockedUp, exc::kLockupPc);
    } else if (std::holds_alternative<SystemResetStop>(stop)) {
      Trace("  system reset: AIRCR.SYSRESETREQ after " + std::to_string(count_) + " instructions");
      ++resets_;
      if (!ResetWithDevices()) return Finish(Outcome::LockedUp, exc::kLockupPc);
    } else if (const auto* inject = std::get_if<InjectStop>(&stop)) {
      if (auto locked = Inject(inject->index, pc)) return *locked;
    } else if (const auto* failed = std::get_if<FailedExclusiveStop>(&stop)) {
      e.SetReg(UC_ARM_REG_R0 + static_cast<int>(failed->status), 1);
      e.SetReg(UC_ARM_REG_PC, failed->next_pc);
    } else if (const auto* sleep = std::get_if<SleepStop>(&stop)) {
      if (!Sleep(*sleep)) return Finish(Outcome::Asleep, sleep->next_pc);
      if (core_.locked_up()) return Finish(Outcome::LockedUp, exc::kLockupPc);
    } else if (const auto* ex = std::get_if<ExceptionStop>(&stop)) {
      if (!TakeException(*ex)) return Finish(Outcome::LockedUp, exc::kLockupPc);
      // SCR.SLEEPONEXIT: the return to thread mode went to sleep instead.
      const std::uint32_t at = e.Reg(UC_ARM_REG_PC);
      if (core_.asleep() && !Sleep(SleepStop{false, at})) return Finish(Outcome::Asleep, at);
    }
    pc = e.Reg(UC_ARM_REG_PC);
  }
}

// The lines say what they did before a reset, and start afresh after it.
bool Board::ResetWithDevices() {
  Sync();
  const bool ok = ResetCore();
  Sync();
  return ok;
}

// Takes injection `index` at pc unless it stays pending; a Result when the core locks up.
std::optional<Result> Board::Inject(std::size_t index, std::uint32_t pc) {
  PendInjection(index, pc);
  if (!core_.ExceptionDue()) {
    Trace("  stays pending: disabled, masked or not of a priority that preempts");
    events_.back().what += ", stays pending: disabled, masked or not of a priority that preempts";
    return std::nullopt;
  }
  events_.back().what += ", taken";
  if (!TakeException(ExceptionStop{ExceptionStop::Kind::Due, pc})) return Finish(Outcome::LockedUp, exc::kLockupPc);
  return std::nullopt;
}

// The first injection not made yet whose instruction count or time has come.
std::optional<std::size_t> Board::DueInjection() const {
  for (std::size_t i = 0; i < options_.inject.size(); ++i) {
    const Injection& inj = options_.inject[i];
    if (!injected_[i] && (inj.at_time ? clock_.Now() >= inj.at : count_ >= inj.at)) return i;
  }
  return std::nullopt;
}

// For a sleeping core, whose count stands still: an injection at a count, or
// else the earliest at a time, to which time then passes.
std::optional<std::size_t> Board::NextInjectionAsleep() {
  std::optional<std::size_t> next;
  for (std::size_t i = 0; i < options_.inject.size(); ++i) {
    const Injection& inj = options_.inject[i];
    if (injected_[i]) continue;
    if (!inj.at_time) return i;
    if (!next || inj.at < options_.inject[*next].at) next = i;
  }
  if (next) Pass(options_.inject[*next].at);
  return next;
}

void Board::PendInjection(std::size_t index, std::uint32_t pc) {
  injected_[index] = true;
  const Injection inj = options_.inject[index];
  using K = Injection::Kind;
  // Injected exceptions become pending, as a device's would; the core takes
  // them when they are enabled, unmasked and of a priority that preempts.
  switch (inj.kind) {
    case K::Nmi: core_.PendNmi(); break;
    case K::SysTick: core_.PendSysTick(); break;
    case K::BusFault: core_.PendImpreciseBusFault(); break;
    case K::Irq: core_.PendInterrupt(inj.irq); break;
  }
  const std::string what = inj.kind == K::Nmi       ? "NMI"
                           : inj.kind == K::SysTick ? "SysTick"
                           : inj.kind == K::BusFault ? "imprecise bus error"
                                                     : "IRQ " + std::to_string(inj.irq);
  Trace("  injected " + what + " pending at " + symbols_.Describe(pc));
  Happened(what + " injected at " + symbols_.Describe(pc));
}

bool Board::EventsPending() const {
  return std::find(injected_.begin(), injected_.end(), false) != injected_.end() ||
         (options_.reset_after && !reset_done_);
}

void Board::Happened(std::string what) { events_.push_back(Event{count_, clock_.Now(), std::move(what)}); }

Result Board::Finish(Outcome outcome, std::uint32_t pc, const ModelStopped* stopped) {
  Result r;
  r.outcome = outcome;
  r.events = events_;
  for (std::size_t i = 0; i < options_.inject.size(); ++i) {
    if (injected_[i]) continue;
    const Injection& inj = options_.inject[i];
    using K = Injection::Kind;
    const std::string kind = inj.kind == K::Nmi        ? "NMI"
                             : inj.kind == K::SysTick  ? "SysTick"
                             : inj.kind == K::BusFault ? "BusFault"
                                                       : "IRQ " + std::to_string(inj.irq);
    const std::string when = inj.at_time ? "at " + FormatTime(inj.at) : "after " + std::to_string(inj.at) + " instructions";
    r.events.push_back(Event{std::nullopt, 0, kind + " injection " + when});
  }
  if (options_.reset_after && !reset_done_)
    r.events.push_back(Event{std::nullopt, 0, "reset after " + std::to_string(*options_.reset_after) + " instructions"});
  if (stopped != nullptr) {
    r.message = stopped->message;
    r.rom_slot = stopped->rom_slot;
  }
  r.pc = pc;
  r.where = pc == exc::kLockupPc ? "lockup" : symbols_.Describe(pc);
  if (const Symbol* s = symbols_.At(pc); s != nullptr && pc != exc::kLockupPc) r.symbol = s->readable;
  r.active_exception = active_exception();
  r.instructions = count_;
  if (outcome == Outcome::LockedUp) engine_->SetReg(UC_ARM_REG_PC, exc::kLockupPc & ~1u);
  return r;
}

// ---- Per instruction --------------------------------------------------------------

void Board::Instruction(std::uint32_t pc, std::uint32_t size, bool quiet) {
  // A stop asked for inside an IT block ends the run only after the block;
  // the rest of the block is neither counted nor examined.
  if (!std::holds_alternative<std::monostate>(stop_)) return;
  // Quiet: in a block that its start found free of events, stops and
  // injections, with nothing changed since; only --until can fall here.
  if (quiet) {
    if (it_remaining_ == 0 && pc == landmarks_.until && (!options_.reset_after || reset_done_))
      return RequestStop(UntilStop{});
  } else if (ServiceDue(); it_remaining_ == 0) {
    // Stops that come before this instruction runs; inside an IT block they
    // wait for its end, where the engine can stop at once.
    const bool resumed_here = debug_ != nullptr && debug_reached_++ == 0;
    if (count_ >= options_.max_instructions) return RequestStop(LimitStop{});
    if (options_.reset_after && !reset_done_ && count_ >= *options_.reset_after) return RequestStop(ResetStop{});
    if (const auto due = DueInjection()) return RequestStop(InjectStop{*due});
    if (pc == landmarks_.until && (!options_.reset_after || reset_done_)) return RequestStop(UntilStop{});
    if (debug_ != nullptr && !resumed_here) {
      if (const auto halt = DebugCheck(pc)) return RequestStop(DebugStop{*halt});
    }
  }
  const InstructionFacts facts = FactsAt(pc);
  if (!CoreChecks(pc, facts)) return;

  ChargeCycles(pc, size);
  last_pc_ = pc;
  ++count_;
  last_counted_pc_ = pc;
  last_counted_at_ = count_;
  switch (facts.hint) {
    case Hint::Wfi: return RequestStop(SleepStop{false, pc + size});
    case Hint::Wfe: return RequestStop(SleepStop{true, pc + size});
    case Hint::Sev: core_.Sev(); break;
    case Hint::None: break;
  }
  if (facts.exclusive == InstructionFacts::Exclusive::Load) {
    monitor_cleared_ = false;
  } else if (facts.exclusive == InstructionFacts::Exclusive::Store && monitor_cleared_ && it_remaining_ == 0) {
    return RequestStop(FailedExclusiveStop{facts.exclusive_status, pc + size});
  }
  special_written_ = facts.writes_special;
  if (facts.it_length > 0) {
    it_remaining_ = facts.it_length;
    it_origin_ = {pc + 2, facts.it_state};
  } else if (it_remaining_ > 0) {
    --it_remaining_;
  }
  lowest_sp_ = std::min(lowest_sp_, engine_->Reg(UC_ARM_REG_SP));

  if (facts.branch_to_self && !waiting_in_park_) return RequestStop(ParkStop{});

  if (pc == main_return_ && main_entered_) {
    main_returned_ = true;
    main_return_watch_ = 1;
  }
  if (pc == landmarks_.main && !main_entered_) {
    main_entered_ = true;
    main_return_ = engine_->Reg(UC_ARM_REG_LR) & ~1u;
    main_return_watch_ = *main_return_;
  }
  const bool clock_set = pc == landmarks_.clock_set;
  if (clock_set || pc == landmarks_.clock_source_set) {
    trace::Call call{clock_set ? kClockSet : kClockSourceSet, {engine_->Reg(UC_ARM_REG_R0)}};
    if (!clock_set) call.args.push_back(engine_->Reg(UC_ARM_REG_R1));
    if (options_.record) calls_.push_back(call);
    Trace(trace::FormatCall(call));
  }
}

std::optional<DebugHalt> Board::DebugCheck(std::uint32_t pc) {
  if (debug_->step) return DebugHalt::Stepped;
  if (debug_->breakpoint && debug_->breakpoint(pc)) return DebugHalt::Breakpoint;
  if (debug_->interrupted && ++debug_poll_ >= kDebugPollInstructions) {
    debug_poll_ = 0;
    if (debug_->interrupted()) return DebugHalt::Interrupted;
  }
  return std::nullopt;
}

// What the core decides before an instruction runs: an exception that is
// due now, EPSR.T clear, an FP instruction without access (or with the FP
// state still to stack), an access that must be aligned, a division by 0
// that CCR traps. Inside an IT block a due exception waits for its end.
bool Board::CoreChecks(std::uint32_t pc, const InstructionFacts& facts) {
  if (fp_ran_) {
    fp_ran_ = false;
    // The emulator marks FP context active itself; without FPCCR.ASPEN the core does not.
    if ((core_.fpccr() & core::fpccr::kAspEn) == 0)
      engine_->SetReg(UC_ARM_REG_CONTROL, engine_->Reg(UC_ARM_REG_CONTROL) & ~core::control::kFpca);
  }
  if (special_written_) {
    core_.AfterMaskWrite();  // FAULTMASK set where the execution priority forbids it: undone
    // BASEPRI holds only the implemented priority bits; the emulator keeps 8.
    const std::uint32_t basepri = core_access_.Get(core::Reg::BASEPRI);
    if ((basepri & ~core::kPriorityMask) != 0) core_access_.Set(core::Reg::BASEPRI, basepri & core::kPriorityMask);
  }
  if (it_remaining_ == 0 && (core_.attention() || special_written_)) {
    core_.clear_attention();
    special_written_ = false;
    if (core_.ExceptionDue()) {
      RequestStop(ExceptionStop{ExceptionStop::Kind::Due, pc});
      return false;
    }
  }
  if (!core_.thumb()) {
    RequestFault(core::Fault::InvalidState, pc);
    return false;
  }
  if (facts.fp) {
    if (const auto fault = core_.BeforeFpInstruction()) {
      RequestFault(*fault, pc);
      return false;
    }
    // A new FP context: the engine's code for the instruction starts one of
    // its own (FPSCR from an FPDSCR of 0); it runs again with FPCA now set.
    if (core_.new_fp_context() && it_remaining_ == 0) {
      RequestStop(RehookStop{});
      return false;
    }
    fp_ran_ = true;
  }
  if (const int rn = facts.word_aligned_base; rn >= 0 && (engine_->Reg(UC_ARM_REG_R0 + rn) & 3u) != 0) {
    RequestFault(core::Fault::Unaligned, pc);
    return false;
  }
  if (const int rn = facts.halfword_aligned_base; rn >= 0 && (engine_->Reg(UC_ARM_REG_R0 + rn) & 1u) != 0) {
    RequestFault(core::Fault::Unaligned, pc);
    return false;
  }
  if (const int rm = facts.divisor;
      rm >= 0 && (core_.ccr() & core::ccr::kDiv0Trp) != 0 && engine_->Reg(UC_ARM_REG_R0 + rm) == 0) {
    RequestFault(core::Fault::DivideByZero, pc);
    return false;
  }
  if (facts.writes_special) core_.BeforeMaskWrite();
  return true;
}

void Board::RomTrap(std::uint32_t pc) {
  const std::uint32_t r[4] = {engine_->Reg(UC_ARM_REG_R0), engine_->Reg(UC_ARM_REG_R1), engine_->Reg(UC_ARM_REG_R2),
                              engine_->Reg(UC_ARM_REG_R3)};
  const RomCall call = RomModel::Decode(pc, r);
  if (options_.record) calls_.push_back(call.call);
  Trace(trace::FormatCall(call.call));
  if (call.function == dev::rom::Function::UARTConfigSetExpClk) {
    for (unsigned i = 0; i < kUartCount; ++i)
      if (call.call.args[0] == dev::uart::kUart0Base + dev::uart::kStride * i) requested_baud_[i] = call.call.args[2];
  }
  const RomResult result = RomModel::Execute(call, bus_, [this] { return WaitForEvent(); });
  for (const WriteEffect& effect : result.effects) Apply(effect);
  Sync();
  if (result.r0) engine_->SetReg(UC_ARM_REG_R0, *result.r0);
}

void Board::CoreException(std::uint32_t intno) {
  using K = ExceptionStop::Kind;
  fast_ = false;
  const std::uint32_t pc = engine_->Reg(UC_ARM_REG_PC);
  // A block without hooks on its instructions: how much of it ran.
  if (block_ != nullptr) {
    if (intno == kCpuDataAbort) {
      const std::uint32_t i = LocateAccess(fault_address_.value_or(0), fault_write_);
      if (i >= cursor_) SettleTo(i + 1, i);
      last_pc_ = block_->insns[i].pc;
    } else {
      SettleTo(block_->Contains(pc) ? block_->IndexOf(pc) : block_->count());
    }
  }
  switch (intno) {
    case kCpuSvc: return RequestStop(ExceptionStop{K::Svc, pc});
    case kCpuBkpt: return RequestFault(core::Fault::Breakpoint, pc);
    case kCpuUndefined: return RequestFault(core::Fault::UndefinedInstruction, pc);
    case kCpuNoCoprocessor: return RequestFault(core::Fault::NoCoprocessor, pc);
    case kCpuInvalidState: return RequestFault(core::Fault::InvalidState, pc);
    case kCpuDataAbort: return RequestFault(core::Fault::PreciseDataBusError, last_pc_, fault_address_.value_or(0));
    case kCpuPrefetchAbort:
    case kCpuExceptionExit:
      // A PC of 0xFxxxxxxx in handler mode is an exception return (the
      // emulator fetches there and fails); elsewhere a fetch that faults:
      // the system and peripheral regions never execute.
      if (pc >= core::exc_return::kPrefix && active_exception() != exc::kThread)
        return RequestStop(ExceptionStop{K::Return, pc | 1u});
      if (ExecuteNever(pc)) return RequestFault(core::Fault::InstructionAccess, pc);
      return RequestFault(core::Fault::InstructionBusError, pc);
    default: throw ModelStop("the core raised its exception " + std::to_string(intno) + ", which the board does not model");
  }
}

template <typename F>
void Board::Guarded(F&& f) {
  try {
    f();
  } catch (const BusError& e) {
    Trace("  bus error: " + std::string(e.what()));
    RequestFault(core::Fault::PreciseDataBusError, last_pc_, e.address());
  } catch (const ModelStop& e) {
    RequestStop(ModelStopped{e.what(), e.rom_slot()});
  } catch (...) {
    fast_ = false;
    stop_ = CallbackFailed{std::current_exception()};
    engine_->Stop();
  }
}

void Board::RequestStop(PendingStop stop) {
  fast_ = false;
  stop_ = std::move(stop);
  engine_->Stop();
}

// A write the bus refused. The core's write buffer makes it an imprecise
// BusFault, pending from the next instruction on (true); with
// ACTLR.DISDEFWBUF set the write is not buffered and faults precisely
// (false: the caller raises that).
bool Board::WriteFault(std::uint32_t address, const std::string& why) {
  if (core_.write_buffer_disabled()) return false;
  Trace("  bus error, imprecise: " + why + " (" + Hex(address) + ")");
  core_.PendImpreciseBusFault();
  return true;
}

void Board::RequestFault(core::Fault fault, std::uint32_t pc, std::uint32_t address) {
  RequestStop(ExceptionStop{ExceptionStop::Kind::Fault, pc, fault, address, ItStateAt(pc)});
}

// The IT state the instruction at pc runs under: counted in instructions
// from the IT instruction (or the point a run resumed inside a block), since
// the emulator does not keep it when an access faults.
std::uint8_t Board::ItStateAt(std::uint32_t pc) {
  // Below the block's first instruction: the block has ended and a branch came back.
  if (pc < it_origin_.pc) return 0;
  std::uint8_t state = it_origin_.state;
  for (std::uint32_t at = it_origin_.pc; state != 0 && at < pc; state = ItAdvance(state)) at += FactsAt(at).size;
  return state;
}

// ---- Per block --------------------------------------------------------------------

// The lean path of the common case: the block before was a fast one and
// ran whole, so its sums are counted as SettleTo would; the next is taken
// the same way when it is fast too and no limit falls in it. False hands
// the block to BlockStart, with the one before counted.
inline bool Board::FastBlockStart(std::uint32_t begin, std::uint32_t size) {
  const HotBlock& a = *hot_;
  if (a.masked_it) {
    SettleTo(a.n);
    if (needs_cycles_ && core_.attention()) return fast_ = false;
    return FastBlockEnter(begin, size);
  }
  count_ += a.n;
  std::uint64_t cycles = a.plain_cycles;
  if (previous_) {
    if (previous_->timing.can_branch && a.first_pc != previous_->pc + previous_->timing.size) cycles += kPipelineRefill;
  } else {
    previous_.emplace();
  }
  previous_->pc = a.last_pc;
  previous_->timing = a.last_timing;
  clock_.AddCycles(cycles);
  lowest_sp_ = std::min(lowest_sp_, *sp_ + static_cast<std::uint32_t>(a.sp_lowest));
  *sp_ += static_cast<std::uint32_t>(a.sp_total);
  last_pc_ = a.last_pc;
  cursor_ = a.n;
  if (needs_cycles_) {
    core_.Advance(cycles);
    if (core_.attention()) return fast_ = false;
  }
  return FastBlockEnter(begin, size);
}

inline bool Board::FastBlockEnter(std::uint32_t begin, std::uint32_t size) {
  const HotBlock* b = blocks_.FindHot(begin, size);
  if (b == nullptr || !b->fast || count_ + b->n > count_limit_ || clock_.total_cycles() + b->max_cycles >= cycle_limit_ ||
      begin == main_return_watch_)
    return fast_ = false;
  hot_ = b;
  block_ = b->info;
  cursor_ = 0;
  if (b->masked_it) skipped_.assign(b->n, 0);
  return true;
}

__attribute__((noinline)) void Board::SlowBlockStart(std::uint32_t begin, std::uint32_t size) {
  Guarded([&] { BlockStart(begin, size); });
}

void Board::OnBlock(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  Board& board = *static_cast<Board*>(user);
  if (board.fast_ && board.FastBlockStart(static_cast<std::uint32_t>(address), size)) return;
  board.SlowBlockStart(static_cast<std::uint32_t>(address), size);
}

// The engine enters a translated block. The block before it ran to its end.
void Board::BlockStart(std::uint32_t begin, std::uint32_t size) {
  if (!std::holds_alternative<std::monostate>(stop_)) return;
  if (every_instruction_) {
    // An exact run ends where it reaches its next block; exact mode counts by instruction.
    if (!exact_run_) return;
    if (!exact_entered_) {
      exact_entered_ = true;
      return;
    }
    if (!ThumbState()) return;  // the engine faults there (INVSTATE); a restart would set EPSR.T
    exact_next_ = {begin, begin + size};
    block_stop_pc_ = begin;
    return RequestStop(ExactDoneStop{});
  }
  if (block_ != nullptr) {
    SettleTo(block_->count());
    block_ = nullptr;
  }
  const BlockInfo* b = blocks_.Find(begin, size);
  // A block's first run, and one in which something falls that the board
  // must see at its instruction, go with every instruction hooked.
  if (b == nullptr || !b->timed || NeedsExactRun(*b) || !AlignedAtStart(*b)) {
    if (!ThumbState()) return;  // the engine faults there (INVSTATE); a restart would set EPSR.T
    if (b == nullptr) Decode(begin, size);
    block_stop_pc_ = begin;
    return RequestStop(ExactRunStop{begin, size});
  }
  if (main_entered_ && !main_returned_ && main_return_ == begin) {
    main_returned_ = true;
    main_return_watch_ = 1;
  }
  block_ = b;
  cursor_ = 0;
  last_hooked_.reset();
  if (b->masked_it) skipped_.assign(b->count(), 0);
  // NeedsExactRun has brought the limits up to date and found nothing to watch.
  if (const HotBlock* hot = blocks_.FindHot(begin, size); hot != nullptr && hot->fast && it_count_ == 0 &&
                                                         !special_written_ && !fp_ran_) {
    if (!sp_) sp_ = engine_->Reg(UC_ARM_REG_SP);
    hot_ = hot;
    fast_ = true;
  }
}

// The bases that the block's accesses need word-aligned and that it does not set itself.
bool Board::AlignedAtStart(const BlockInfo& b) const {
  for (const std::int8_t r : b.aligned_at_start)
    if ((CoreRegister(r) & 3u) != 0) return false;
  return true;
}

// After an IT instruction whose block runs plain: which of it runs, from the
// flags now (none of the block's instructions but the last sets them).
void Board::MaskItBody(std::uint32_t index, std::uint32_t flags) {
  const BlockInstruction& it = block_->insns[index];
  const bool n = (flags & 8u) != 0, z = (flags & 4u) != 0, c = (flags & 2u) != 0, v = (flags & 1u) != 0;
  std::uint8_t state = it.it_state;
  for (unsigned j = 1; j <= it.it_body; ++j) {
    bool passes = true;
    switch (state >> 4) {
      case 0: passes = z; break;
      case 1: passes = !z; break;
      case 2: passes = c; break;
      case 3: passes = !c; break;
      case 4: passes = n; break;
      case 5: passes = !n; break;
      case 6: passes = v; break;
      case 7: passes = !v; break;
      case 8: passes = c && !z; break;
      case 9: passes = !c || z; break;
      case 10: passes = n == v; break;
      case 11: passes = n != v; break;
      case 12: passes = !z && n == v; break;
      case 13: passes = z || n != v; break;
      default: passes = true; break;
    }
    skipped_[index + j] = passes ? 0 : 1;
    state = ItAdvance(state);
  }
}

// A probe: the flags now decide the masked IT blocks it reads them for.
void Board::ProbeItFlags(std::uint32_t index) {
  const std::uint32_t flags = engine_->Reg(UC_ARM_REG_XPSR) >> 28;  // N Z C V
  for (std::uint32_t k = index; k < block_->count(); ++k)
    if (block_->insns[k].it_body > 0 && block_->insns[k].it_probe == index) MaskItBody(k, flags);
}

// A plain IT instruction has run: what Instruction and ChargeCycles keep of it.
void Board::EnterItBlock(std::uint32_t index) {
  const BlockInstruction& it = block_->insns[index];
  it_count_ = it.it_body;
  for (unsigned j = 0; j < it_count_; ++j) it_addresses_[j] = block_->insns[index + 1 + j].pc;
  it_remaining_ = it.it_body;
  it_origin_ = {it.pc + 2, it.it_state};
}

// EPSR.T as the engine has it: clear after a branch to an even address.
bool Board::ThumbState() const { return (engine_->Reg(UC_ARM_REG_XPSR) & exc::kXpsrThumb) != 0; }

bool Board::NeedsExactRun(const BlockInfo& b) {
  if (limits_dirty_) UpdateLimits();
  return count_ + b.count() > count_limit_ || clock_.total_cycles() + b.max_cycles >= cycle_limit_ ||
         it_remaining_ > 0 || special_written_ || fp_ran_ || core_.attention() || !core_.thumb();
}

// The count and the total of cycles that a block run without hooks must not
// reach: where the next stop, injection, reset, event or SysTick falls.
void Board::UpdateLimits() {
  limits_dirty_ = false;
  count_limit_ = options_.max_instructions;
  if (options_.reset_after && !reset_done_) count_limit_ = std::min(count_limit_, *options_.reset_after);
  Time next = schedule_.Earliest().at;
  for (std::size_t i = 0; i < options_.inject.size(); ++i) {
    if (injected_[i]) continue;
    if (options_.inject[i].at_time) next = std::min<Time>(next, options_.inject[i].at);
    else count_limit_ = std::min(count_limit_, options_.inject[i].at);
  }
  needs_cycles_ = core_.NeedsCycles();
  if (clock_.hz() == 0) {
    cycle_limit_ = 0;
    return;
  }
  std::uint64_t cycles = next == kNever ? std::numeric_limits<std::uint64_t>::max() / 4 : clock_.CyclesUntil(next);
  needs_cycles_ = core_.NeedsCycles();
  if (needs_cycles_)
    if (const auto tick = core_.CyclesToSysTick()) cycles = std::min(cycles, *tick);
  cycle_limit_ = clock_.total_cycles() + cycles;
}

// Every instruction hooked for a whole run: asked for, a debugger, watched
// writes, or CCR.UNALIGN_TRP, whose checks need the instruction of each access.
bool Board::WantExactMode() const {
  return options_.every_instruction || debug_ != nullptr || watching_writes_ || unaligned_hook_.has_value();
}

const BlockInfo& Board::Decode(std::uint32_t begin, std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size + 4, 0);
  if (!engine_->TryRead(begin, bytes.data(), size)) throw ModelStop("the engine ran code at " + Hex(begin) + " it cannot read");
  const auto half = [&](std::uint32_t at) {
    if (at + 2 <= size) return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    return FetchHalf(begin + at);
  };
  // What needs a hook of its own: the instructions the per-instruction path
  // must see, the one after an instruction whose effect the next one checks,
  // an IT instruction, and its block unless the flags at the IT decide it.
  struct Item {
    std::uint32_t pc, size;
    std::uint8_t it_state;
    AccessDecoder::Facts f;
    bool own;  // a hook of its own, IT blocks apart
    std::optional<unsigned> it;
    std::optional<unsigned> aligned;  // the base of an access that must be word-aligned
  };
  std::vector<Item> items;
  bool next_too = false;
  for (std::uint32_t at = 0; at < size;) {
    const std::uint32_t pc = begin + at;
    const std::uint16_t hw1 = half(at), hw2 = half(at + 2);
    std::uint8_t code[4] = {static_cast<std::uint8_t>(hw1), static_cast<std::uint8_t>(hw1 >> 8),
                            static_cast<std::uint8_t>(hw2), static_cast<std::uint8_t>(hw2 >> 8)};
    const InstructionFacts c = FactsAt(pc);
    const std::uint32_t isize = c.size;
    const AccessDecoder::Facts f = access_decoder_.Decode(pc, code, isize);
    const bool special = c.writes_special;
    const bool own = next_too || !f.known || !c.known || f.exception || f.sp_dynamic || c.coprocessor >= 0 ||
                     c.exclusive != InstructionFacts::Exclusive::None || c.hint != Hint::None || special ||
                     (div0_trap_ && c.divisor >= 0) || c.branch_to_self;
    next_too = special || c.fp || f.sp_dynamic;
    items.push_back(Item{pc, isize, c.it_state, f, own,
                         c.it_length > 0 ? std::optional<unsigned>(c.it_length) : std::nullopt,
                         c.word_aligned_base >= 0 ? std::optional<unsigned>(c.word_aligned_base) : std::nullopt});
    at += isize;
  }
  const std::size_t n = items.size();
  std::vector<bool> hook(n, false), in_it(n, false);
  std::vector<std::uint8_t> it_body(n, 0);
  std::vector<std::uint32_t> need;
  for (std::size_t k = 0; k < n; ++k) {
    if (!items[k].it) continue;
    const unsigned length = *items[k].it;
    hook[k] = true;
    // Plain when the whole block is here and no instruction of it but the
    // last can change the flags, moves sp or needs a hook of its own.
    bool plain = k + length < n;
    for (unsigned j = 1; j <= length && k + j < n; ++j) {
      const Item& b = items[k + j];
      in_it[k + j] = true;
      if (b.own || b.it || b.aligned || b.f.sp_delta != 0 || (j < length && b.f.writes_flags)) plain = false;
    }
    if (plain) {
      it_body[k] = static_cast<std::uint8_t>(length);
      continue;
    }
    for (unsigned j = 1; j <= length && k + j < n; ++j) hook[k + j] = true;
    // An IT block that reaches past the block's end.
    std::uint32_t pc = begin + size;
    for (std::size_t j = n - k; j <= length; ++j) {
      need.push_back(pc);
      pc += FactsAt(pc).size;
    }
  }
  // The masked IT instructions run plain as well when a probe can read
  // their flags: the first of each stretch the flags do not change in gets
  // a hook that reads them for the whole stretch. Only when every body ends
  // before the block's last instruction, so that each IT block is over by
  // the time the next block starts; an IT in ROM or at a landmark keeps the
  // per-instruction path.
  std::vector<std::int32_t> probe_of(n, -1);
  bool probed = false;
  {
    bool ok = true;
    std::int32_t probe = -1;
    for (std::size_t k = 0; k < n; ++k) {
      if (it_body[k] > 0) {
        const std::uint32_t pc = items[k].pc;
        if (k + it_body[k] + 1 >= n || kRom.Contains(pc) || pc == landmarks_.main || pc == landmarks_.until ||
            pc == landmarks_.clock_set || pc == landmarks_.clock_source_set)
          ok = false;
        if (probe < 0 || IsHooked(items[k].pc)) probe = static_cast<std::int32_t>(k);
        probe_of[k] = probe;
        probed = true;
      }
      const Item& item = items[k];
      if (!item.f.known || item.own || (in_it[k] ? item.f.writes_flags : item.f.may_write_flags)) probe = -1;
    }
    if (!ok || n > 255) probed = false;
    if (probed)
      for (std::size_t k = 0; k < n; ++k)
        if (it_body[k] > 0) hook[k] = probe_of[k] == static_cast<std::int32_t>(k);
  }
  std::vector<std::int8_t> aligned_at_start;
  std::uint32_t written = 0;  // registers the block sets before the instruction at k
  for (std::size_t k = 0; k < n; ++k) {
    if (items[k].own) hook[k] = true;
    if (const auto rn = items[k].aligned) {
      if (in_it[k] || ((written >> *rn) & 1u) != 0) hook[k] = true;
      else aligned_at_start.push_back(static_cast<std::int8_t>(*rn));
    }
    written |= items[k].f.known ? items[k].f.access.writes : 0xFFFFu;
    if (hook[k]) need.push_back(items[k].pc);
  }
  std::sort(need.begin(), need.end());
  // Hooks for runs of instructions not hooked yet.
  for (std::size_t i = 0; i < need.size();) {
    if (IsHooked(need[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j + 1 < need.size() && !IsHooked(need[j + 1]) &&
           need[j + 1] == need[j] + FactsAt(need[j]).size)
      ++j;
    HookInstructions(need[i], need[j]);
    i = j + 1;
  }

  BlockInfo b;
  b.begin = begin;
  b.size = size;
  b.aligned_at_start = std::move(aligned_at_start);
  std::int32_t sp = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Item& item = items[k];
    BlockInstruction insn = item.f.access;
    insn.pc = item.pc;
    insn.size = static_cast<std::uint8_t>(item.size);
    const bool masked = probed && it_body[k] > 0;
    insn.hooked = IsHooked(item.pc) && !masked;
    insn.probe = masked && probe_of[k] == static_cast<std::int32_t>(k);
    insn.it_probe = static_cast<std::uint8_t>(masked ? probe_of[k] : 0);
    insn.sp_delta = insn.hooked ? 0 : item.f.sp_delta;
    insn.it_body = insn.hooked || masked ? it_body[k] : 0;
    insn.it_state = item.it_state;
    b.masked_it |= insn.it_body > 0;
    if (!insn.hooked) {
      ++b.plain;
      b.sp_lowest = std::min(b.sp_lowest, sp);
      sp += insn.sp_delta;
    }
    b.insns.push_back(insn);
  }
  b.n = static_cast<std::uint32_t>(b.insns.size());
  b.first_pc = b.insns.front().pc;
  b.last_pc = b.insns.back().pc;
  b.all_plain = b.plain == b.count();
  b.sp_total = sp;
  return blocks_.Add(std::move(b));
}

// The cycle table's figures for a block, once its first run (exact, by
// instruction) has decoded what it ran in the order it ran, as the cycle
// table's decoder has always seen them.
void Board::TimeBlock(std::uint32_t begin, std::uint32_t size) {
  BlockInfo* b = blocks_.FindMutable(begin, size);
  if (b == nullptr || b->timed) return;
  b->max_cycles = kPipelineRefill;
  b->plain_cycles = 0;
  for (BlockInstruction& insn : b->insns) {
    insn.timing = TimingAt(insn.pc, insn.size);
    b->max_cycles += insn.timing.cycles + kPipelineRefill;
    if (!insn.hooked) b->plain_cycles += insn.timing.cycles;
  }
  b->last_timing = b->insns.back().timing;
  b->timed = true;
  b->fast = b->all_plain && b->aligned_at_start.empty();
  blocks_.Refresh(*b);
}

void Board::HookInstructions(std::uint32_t first, std::uint32_t last) {
  instruction_hooks_.push_back(engine_->AddCodeHook(
      [this](std::uint64_t address, std::uint32_t size) {
        Guarded([&] { HookedInstruction(static_cast<std::uint32_t>(address), size); });
      },
      first, last));
  if (!kRom.Contains(first))
    for (std::uint32_t at = first; at <= last; at += 2) hooked_.insert(at);
  // Blocks decoded with these as plain are decoded again, and translated again.
  blocks_.Forget(first, last + 4);
  forget_code_.emplace_back(first, last + 4);
}

// A hooked instruction: the plain ones of its block before it are counted
// first, then it takes the per-instruction path.
void Board::HookedInstruction(std::uint32_t pc, std::uint32_t size) {
  if (block_ != nullptr) {
    const std::uint32_t i = block_->IndexOf(pc);
    if (i < block_->count() && block_->insns[i].probe) return ProbeItFlags(i);
    if (i < block_->count()) {
      SettleTo(i);
      const std::uint64_t before = count_;
      Instruction(pc, size, !limits_dirty_);
      if (count_ != before) {
        cursor_ = i + 1;
        last_hooked_ = i;
        if (block_->insns[i].it_body > 0) MaskItBody(i, engine_->Reg(UC_ARM_REG_XPSR) >> 28);
      }
      sp_.reset();
      return;
    }
  }
  Instruction(pc, size);
  sp_.reset();
}

// The hook on every instruction of exact mode and exact runs; instructions
// with a hook of their own take that one.
void Board::EveryInstruction(std::uint32_t pc, std::uint32_t size) {
  if (IsHooked(pc)) return;
  Instruction(pc, size);
}

void Board::SettleTo(std::uint32_t end, std::uint32_t registers_at) {
  const BlockInfo& b = *block_;
  if (end <= cursor_) return;
  if (b.all_plain && !b.masked_it && cursor_ == 0 && end == b.count()) {
    count_ += b.plain;
    ChargeRun(b.first_pc, b.last_pc, b.last_timing, b.plain, b.plain_cycles);
    if (!sp_) sp_ = engine_->Reg(UC_ARM_REG_SP) - static_cast<std::uint32_t>(b.sp_total);
    lowest_sp_ = std::min(lowest_sp_, *sp_ + static_cast<std::uint32_t>(b.sp_lowest));
    *sp_ += static_cast<std::uint32_t>(b.sp_total);
    last_pc_ = b.last_pc;
    cursor_ = end;
    return;
  }
  // sp before cursor_: known, or back from the registers.
  std::uint32_t sp = 0;
  if (sp_) {
    sp = *sp_;
  } else {
    std::int32_t moved = 0;
    for (std::uint32_t i = cursor_; i < registers_at && i < b.count(); ++i)
      if (!(b.masked_it && skipped_[i] != 0)) moved += b.insns[i].sp_delta;
    sp = engine_->Reg(UC_ARM_REG_SP) - static_cast<std::uint32_t>(moved);
  }
  for (std::uint32_t i = cursor_; i < end;) {
    // A hooked instruction here did not run: its condition failed in an IT block.
    if (b.insns[i].hooked || (b.masked_it && skipped_[i] != 0)) {
      ++i;
      continue;
    }
    const std::uint32_t first = i;
    std::uint64_t cycles = 0;
    bool it = false;  // a plain IT instruction ends its run
    for (; i < end && !it && !b.insns[i].hooked && !(b.masked_it && skipped_[i] != 0); ++i) {
      lowest_sp_ = std::min(lowest_sp_, sp);
      sp += static_cast<std::uint32_t>(b.insns[i].sp_delta);
      cycles += b.insns[i].timing.cycles;
      ++count_;
      it = b.insns[i].it_body > 0;
    }
    ChargeRun(b.insns[first].pc, b.insns[i - 1].pc, b.insns[i - 1].timing, i - first, cycles);
    last_pc_ = b.insns[i - 1].pc;
    if (it) EnterItBlock(i - 1);
  }
  cursor_ = end;
  if (registers_at == end) sp_ = sp;
  else sp_.reset();
}

// What the instruction before the one at `pc` adds to its cycles: the
// pipeline refill after a taken branch, or a cycle for each instruction of
// an IT block that did not run (the engine does not report those).
std::uint64_t Board::CyclesBefore(std::uint32_t pc) {
  if (!previous_) return 0;
  const std::uint32_t next = previous_->pc + previous_->timing.size;
  if (pc == next) return 0;
  unsigned skipped = 0;
  for (unsigned i = 0; i < it_count_; ++i)
    if (it_addresses_[i] >= next && it_addresses_[i] < pc) ++skipped;
  if (skipped > 0) {
    it_remaining_ -= std::min(it_remaining_, skipped);
    return std::uint64_t{skipped} * kSkippedInItBlock;
  }
  return previous_->timing.can_branch ? kPipelineRefill : 0;
}

// Cycles of a run of plain instructions, in order and with no branch before
// its last: the table's, plus what the instruction before the run adds (the
// pipeline refill after a taken branch, a cycle for each instruction of an
// IT block that did not run), as ChargeCycles gives each.
void Board::ChargeRun(std::uint32_t first_pc, std::uint32_t last_pc, const InsnTiming& last_timing,
                      std::uint32_t n, std::uint64_t table_cycles) {
  const std::uint64_t cycles = table_cycles + CyclesBefore(first_pc);
  if (it_count_ > 0 && (first_pc < it_addresses_[0] || last_pc > it_addresses_[it_count_ - 1])) it_count_ = 0;
  // Each instruction counts down what is left of an IT block, as Instruction does.
  it_remaining_ -= std::min(it_remaining_, n);
  // Field by field: a whole new Previous goes through the stack in pieces.
  if (!previous_) previous_.emplace();
  previous_->pc = last_pc;
  previous_->timing = last_timing;
  clock_.AddCycles(cycles);
  if (limits_dirty_ ? core_.NeedsCycles() : needs_cycles_) core_.Advance(cycles);
}

std::uint32_t Board::CoreRegister(int n) const {
  if (n == 13) return engine_->Reg(UC_ARM_REG_SP);
  if (n == 14) return engine_->Reg(UC_ARM_REG_LR);
  return engine_->Reg(UC_ARM_REG_R0 + n);
}

// The engine reports a data access with the pc of the block's start, and the
// registers as they are before the instruction that makes it. The
// instruction is the first from the last hooked one (or the block's next
// not counted) whose address, from the registers now, covers the access in
// its direction, passing over one whose base a later instruction before the
// next such match writes (its address then is not the one it used).
std::uint32_t Board::LocateAccess(std::uint32_t address, bool write) const {
  const BlockInfo& b = *block_;
  using A = BlockInstruction::Access;
  std::vector<std::uint32_t> matches;
  const std::uint32_t from = last_hooked_ ? *last_hooked_ : cursor_;
  for (std::uint32_t j = from; j < b.count(); ++j) {
    if (j < cursor_ && (!last_hooked_ || j != *last_hooked_)) continue;
    if (b.masked_it && skipped_[j] != 0) continue;
    const BlockInstruction& insn = b.insns[j];
    if (insn.access == A::None || (insn.access == A::Store) != write || insn.base < 0) continue;
    const std::uint32_t base = insn.base == 15 ? ((insn.pc + 4) & ~3u) : CoreRegister(insn.base);
    std::uint32_t lo = base;
    if (insn.multiple) {
      if (insn.descending) lo = base - insn.bytes;
    } else if (!insn.post_indexed) {
      std::uint32_t index = insn.index >= 0 && insn.index < 15 ? CoreRegister(insn.index) << insn.shift : 0;
      if (insn.subtract) index = 0u - index;
      lo = base + static_cast<std::uint32_t>(insn.offset) + index;
    }
    if (address - lo < std::max<std::uint32_t>(insn.bytes, 1)) matches.push_back(j);
  }
  for (std::size_t m = 0; m + 1 < matches.size(); ++m) {
    const BlockInstruction& insn = b.insns[matches[m]];
    std::uint16_t used = static_cast<std::uint16_t>(1u << insn.base);
    if (insn.index >= 0) used = static_cast<std::uint16_t>(used | (1u << insn.index));
    std::uint16_t written = 0;
    for (std::uint32_t k = matches[m]; k < matches[m + 1]; ++k) written = static_cast<std::uint16_t>(written | b.insns[k].writes);
    if ((written & used) == 0) return matches[m];
  }
  if (!matches.empty()) return matches.back();
  return std::min(from, b.count() - 1);
}

// A device register reached from a block without hooks on its instructions
// (or during an exact run, which then hooks the block for good): the
// instructions up to the one that made the access are counted, so that the
// device sees the time and the count at that instruction.
void Board::DeviceAccess(std::uint32_t address, bool write) {
  fast_ = false;
  if (exact_run_) device_touched_ = true;
  if (block_ == nullptr) return;
  const std::uint32_t i = LocateAccess(address, write);
  if (i >= cursor_) {
    SettleTo(i + 1, i);
    last_pc_ = block_->insns[i].pc;
  }
  if (block_->plain > 0) device_blocks_.emplace_back(block_->begin, block_->begin + block_->size);
}

// Blocks that reached a device: every instruction hooked from now on, so
// that a device access always comes at its exact count and time.
void Board::HookDeviceBlocks() {
  for (const auto& [begin, end] : std::exchange(device_blocks_, {})) {
    for (std::uint32_t pc = begin; pc < end;) {
      if (IsHooked(pc)) {
        pc += FactsAt(pc).size;
        continue;
      }
      std::uint32_t last = pc;
      for (std::uint32_t next = pc; next < end && !IsHooked(next); next += FactsAt(next).size) last = next;
      HookInstructions(pc, last);
      pc = last + FactsAt(last).size;
    }
  }
}

void Board::ForgetPendingCode() {
  for (const auto& [begin, end] : std::exchange(forget_code_, {})) engine_->ForgetCode(begin, end);
}

std::uint64_t Board::InstructionsBefore(std::uint32_t pc) const {
  if (block_ != nullptr) {
    const std::uint32_t i = block_->IndexOf(pc);
    if (i < block_->count() && i >= cursor_) {
      std::uint64_t n = count_;
      for (std::uint32_t j = cursor_; j < i; ++j)
        n += block_->insns[j].hooked || (block_->masked_it && skipped_[j] != 0) ? 0u : 1u;
      return n;
    }
  }
  // The board's own hook at pc may have come first and counted it.
  return last_counted_pc_ == pc && last_counted_at_ == count_ && count_ > 0 ? count_ - 1 : count_;
}

// ---- Exceptions ---------------------------------------------------------------------

bool Board::TakeException(const ExceptionStop& stop) {
  using K = ExceptionStop::Kind;
  const unsigned before = active_exception();
  core::Core::Outcome outcome = core::Core::Outcome::Taken;
  switch (stop.kind) {
    case K::Fault:
      Trace("  " + core::Describe(stop.fault) + " at " + symbols_.Describe(stop.pc));
      if (stop.it_state != 0)
        engine_->SetReg(UC_ARM_REG_XPSR, XpsrWithItState(engine_->Reg(UC_ARM_REG_XPSR), stop.it_state));
      outcome = core_.RaiseFault(stop.fault, stop.pc, stop.address);
      break;
    case K::Svc: outcome = core_.Svc(stop.pc); break;
    case K::Return:
      Trace("  return from " + exc::Name(before) + " with " + Hex(stop.pc));
      outcome = core_.ExceptionReturn(stop.pc);
      break;
    case K::Due: core_.TakePending(stop.pc); break;
  }
  if (outcome == core::Core::Outcome::LockedUp || core_.locked_up()) {
    Trace("  lockup: in " + exc::Name(before));
    return false;
  }
  const std::uint32_t pc = engine_->Reg(UC_ARM_REG_PC);
  if (stop.kind == K::Return && core_.returned())
    Trace("  back in " + exc::Name(active_exception()) + " at " + symbols_.Describe(pc));
  else if (active_exception() != exc::kThread)
    Trace("  enter " + exc::Name(active_exception()) + " at " + symbols_.Describe(pc));
  lowest_sp_ = std::min(lowest_sp_, engine_->Reg(UC_ARM_REG_SP));
  // Exception entry and return clear the local monitor, the engine's too
  // (this board's hooks see a stop pending and ignore the clrex it runs).
  if (!monitor_cleared_) {
    stop_ = RehookStop{};
    engine_->ClearExclusiveMonitor(kSram.base);
    stop_ = std::monostate{};
  }
  monitor_cleared_ = true;
  if (stop.kind == K::Return) AddCoreCycles(core_.returned() ? kExceptionReturnCycles : kTailChainCycles);
  else if (active_exception() != before) AddCoreCycles(kExceptionEntryCycles);
  previous_.reset();
  return true;
}

// wfi and wfe: asleep until the core model says it woke. Time passes to the
// next thing that can wake it (SysTick's interrupt, the next injection);
// when there is none, the run ends.
bool Board::Sleep(const SleepStop& stop) {
  engine_->SetReg(UC_ARM_REG_PC, stop.next_pc);
  if (!(stop.wfe ? core_.Wfe() : core_.Wfi())) return true;  // an event or a pending exception: no sleep
  Trace(std::string("  ") + (stop.wfe ? "wfe" : "wfi") + ": asleep at " + symbols_.Describe(stop.next_pc));
  while (!core_.Wake()) {
    const auto cycles = core_.CyclesToSysTick();
    if (cycles && !core_.nvic().pending(exc::kSysTick)) {
      const Time before = clock_.Now();
      AddCoreCycles(*cycles);  // asleep, the core clock still runs SysTick
      waited_ += clock_.Now() - before;
      Sync();
    } else if (const auto next = NextInjectionAsleep()) {
      PendInjection(*next, stop.next_pc);
    } else {
      Trace("  asleep with no wake-up source");
      return false;
    }
  }
  Trace("  woke up");
  if (core_.ExceptionDue()) TakeException(ExceptionStop{ExceptionStop::Kind::Due, stop.next_pc});
  return true;
}

// ---- Bit-band aliases ------------------------------------------------------------------

void Board::MapBitBand() {
  for (const std::uint32_t alias : {core::bitband::kSramAlias, core::bitband::kPeripheralAlias}) {
    engine_->MapMmio(
        alias, core::bitband::kAliasSize,
        [this, alias](std::uint64_t offset, unsigned) {
          std::uint32_t value = 0;
          Guarded([&] {
            DeviceAccess(alias + static_cast<std::uint32_t>(offset), false);
            value = BitBandRead(alias + static_cast<std::uint32_t>(offset));
          });
          return std::uint64_t{value};
        },
        [this, alias](std::uint64_t offset, unsigned, std::uint64_t value) {
          Guarded([&] {
            DeviceAccess(alias + static_cast<std::uint32_t>(offset), true);
            limits_dirty_ = true;
            BitBandWrite(alias + static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(value)); });
        });
  }
}

// A word of the alias reads or writes one bit of its region: SRAM directly,
// peripherals through the bus (a read-modify-write of the register).
std::uint32_t Board::BitBandRead(std::uint32_t alias) {
  const core::BitBandTarget t = *core::BitBandBit(alias & ~3u);
  std::uint32_t word = 0;
  if (t.word >= core::bitband::kPeripheralBase) {
    word = bus_.Read(t.word, 4);
  } else if (!kSram.Holds(t.word, 4) || !engine_->TryRead(t.word, &word, 4)) {
    throw BusError(alias, "bit-band read of " + Hex(t.word) + ", outside SRAM");
  }
  return core::BitBandRead(word, t.bit);
}

void Board::BitBandWrite(std::uint32_t alias, std::uint32_t value) {
  const core::BitBandTarget t = *core::BitBandBit(alias & ~3u);
  if (t.word >= core::bitband::kPeripheralBase) {
    Apply(bus_.Write(t.word, 4, core::BitBandWrite(bus_.Read(t.word, 4), t.bit, value)));
    return;
  }
  std::uint32_t word = 0;
  if (!kSram.Holds(t.word, 4) || !engine_->TryRead(t.word, &word, 4))
    throw BusError(alias, "bit-band write of " + Hex(t.word) + ", outside SRAM");
  word = core::BitBandWrite(word, t.bit, value);
  engine_->Write(t.word, &word, 4);
}

// ---- Memory ---------------------------------------------------------------------------

std::uint16_t Board::FetchHalf(std::uint32_t address) const {
  if (kFlash.Holds(address, 2)) {
    const std::uint32_t at = address - kFlash.base;
    return static_cast<std::uint16_t>(flash_[at] | (flash_[at + 1] << 8));
  }
  std::uint16_t half = 0;
  if (!engine_->TryRead(address, &half, 2)) return 0;
  return half;
}

const InstructionFacts& Board::DecodeFactsAt(std::uint32_t address) {
  if (kFlash.Holds(address, 2)) {
    if (flash_facts_.empty()) flash_facts_.resize(kFlash.size / 2);
    InstructionFacts& slot = flash_facts_[(address - kFlash.base) / 2];
    if (slot.size == 0) {
      const std::uint32_t at = address - kFlash.base;
      slot = facts_decoder_.Decode(address, flash_.data() + at, std::min<std::size_t>(4, flash_.size() - at));
    }
    return slot;
  }
  const std::uint16_t hw1 = FetchHalf(address), hw2 = FetchHalf(address + 2);
  const std::uint32_t bits = hw1 | (std::uint32_t{hw2} << 16);
  OtherFacts& entry = other_facts_[(address >> 1) % other_facts_.size()];
  if (entry.address != address || entry.bits != bits) {
    const std::uint8_t code[4] = {static_cast<std::uint8_t>(hw1), static_cast<std::uint8_t>(hw1 >> 8),
                                  static_cast<std::uint8_t>(hw2), static_cast<std::uint8_t>(hw2 >> 8)};
    entry = OtherFacts{address, bits, facts_decoder_.Decode(address, code, sizeof code)};
  }
  return entry.facts;
}

std::uint32_t Board::FlashWord(std::uint32_t address) const {
  std::uint32_t word = 0;
  std::copy_n(flash_.begin() + (address - kFlash.base), 4, reinterpret_cast<std::uint8_t*>(&word));
  return word;
}

bool Board::ProgramFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  if (bytes.size() > kFlash.size || !kFlash.Holds(address, size)) return false;
  const auto at = flash_.begin() + (address - kFlash.base);
  if (std::equal(bytes.begin(), bytes.end(), at)) return true;
  // The image's symbols hold while every function of it keeps its bytes
  // (loading the same build again rewrites only the fill between sections).
  bool code_changed = false;
  for (const Symbol& f : symbols_.all()) {
    const std::uint64_t begin = std::max<std::uint64_t>(f.address, address);
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{f.address} + f.size, std::uint64_t{address} + size);
    if (!f.function || begin >= end) continue;
    const auto old_bytes = flash_.begin() + static_cast<std::ptrdiff_t>(begin - kFlash.base);
    code_changed |= !std::equal(old_bytes, old_bytes + static_cast<std::ptrdiff_t>(end - begin),
                                bytes.begin() + static_cast<std::ptrdiff_t>(begin - address));
  }
  std::copy(bytes.begin(), bytes.end(), at);
  engine_->Write(address, bytes.data(), bytes.size());
  engine_->ForgetCode(address, address + size);
  // The decode caches, from the halfword before: a 32-bit instruction there has its second half here.
  const std::uint32_t first = (address - kFlash.base) / 2, from = first > 0 ? first - 1 : 0;
  const std::uint32_t end = std::min<std::uint32_t>(first + (size + 1 + (address & 1u)) / 2, kFlash.size / 2);
  if (!flash_timings_.empty()) std::fill(flash_timings_.begin() + from, flash_timings_.begin() + end, kUndecoded);
  if (!flash_facts_.empty()) std::fill(flash_facts_.begin() + from, flash_facts_.begin() + end, InstructionFacts{});
  blocks_.Forget(address, address + size);
  if (code_changed && !image_replaced_) {
    // What the image's symbols say (main, abort, the stack top) holds no more.
    image_replaced_ = true;
    symbols_ = SymbolTable{};
    layout_ = ImageLayout{};
    landmarks_ = Landmarks{};
    Trace("  flash written by the debugger: the image's symbols are dropped");
  }
  return true;
}

// ---- Peripherals ----------------------------------------------------------------------

std::optional<std::uint32_t> Board::DebugRead(std::uint32_t address, unsigned size) {
  try {
    return bus_.Read(address, size);
  } catch (const BusError&) {
  } catch (const ModelStop&) {
  }
  return std::nullopt;
}

bool Board::DebugWrite(std::uint32_t address, unsigned size, std::uint32_t value) {
  try {
    Apply(bus_.Write(address, size, value));
    return true;
  } catch (const BusError&) {
  } catch (const ModelStop&) {
  }
  return false;
}

void Board::Apply(const WriteEffect& effect) {
  for (unsigned i = 0; i < kUartCount; ++i) {
    if (effect.from != &uarts_[i]) continue;
    if (effect.accepted && i == 0) uart0_taken_.push_back(count_);
    if (effect.lost) Trace("  UART" + std::to_string(i) + ": " + Hex(*effect.lost) + " lost: the transmit FIFO is full");
  }
  if (effect.changed) Sync();
}

// ---- Time ------------------------------------------------------------------------------

const InsnTiming& Board::TimingAt(std::uint32_t pc, std::uint32_t size) {
  std::uint8_t bytes[4] = {};
  const std::uint16_t hw1 = FetchHalf(pc), hw2 = size == 4 ? FetchHalf(pc + 2) : 0;
  bytes[0] = static_cast<std::uint8_t>(hw1);
  bytes[1] = static_cast<std::uint8_t>(hw1 >> 8);
  bytes[2] = static_cast<std::uint8_t>(hw2);
  bytes[3] = static_cast<std::uint8_t>(hw2 >> 8);
  const bool in_flash = kFlash.Holds(pc, size);
  if (in_flash && flash_timings_.empty()) flash_timings_.resize(kFlash.size / 2, kUndecoded);
  InsnTiming& slot = in_flash ? flash_timings_[(pc - kFlash.base) / 2] : scratch_timing_;
  if (in_flash && slot.size == size) return slot;  // decoded before (a fresh slot has size 0)
  // What Capstone does not know costs one cycle, like most instructions.
  slot = decoder_.Decode(bytes, size, pc).value_or(InsnTiming{});
  slot.size = static_cast<std::uint8_t>(size);
  return slot;
}

// Each instruction costs its cycles from the table; the one before adds the
// pipeline refill when it branched, and instructions of an IT block whose
// condition failed (the engine does not report them) a cycle each.
void Board::ChargeCycles(std::uint32_t pc, std::uint32_t size) {
  const InsnTiming& t = TimingAt(pc, size);
  const std::uint64_t cycles = CyclesBefore(pc) + t.cycles;
  if (t.is_it) {
    it_count_ = t.it_count;
    std::uint32_t at = pc + 2;
    for (unsigned i = 0; i < it_count_; ++i) {
      it_addresses_[i] = at;
      at += FactsAt(at).size;
    }
  } else if (it_count_ > 0 && (pc < it_addresses_[0] || pc > it_addresses_[it_count_ - 1])) {
    it_count_ = 0;
  }
  previous_ = Previous{pc, t};
  AddCoreCycles(cycles);
}

void Board::AddCoreCycles(std::uint64_t n) {
  clock_.AddCycles(n);
  if (core_.NeedsCycles()) core_.Advance(n);  // SysTick and DWT count the core's cycles
}

// Time passes to `t` while the core waits (in a ROM call that polls, or
// asleep): its clock runs on, so SysTick counts; without a clock time alone passes.
void Board::Pass(Time t) {
  const Time now = clock_.Now();
  if (t <= now) return;
  if (clock_.hz() == 0) clock_.WaitUntil(t);
  else AddCoreCycles(clock_.CyclesUntil(t));
  waited_ += clock_.Now() - now;
  Sync();
}

void Board::ServiceDue() {
  if (clock_.hz() == 0) {
    // No system clock: the core waits until its source is ready.
    if (!WaitForEvent() || clock_.hz() == 0)
      throw ModelStop("the core has no clock: the system clock's source (" + sysctl_.SysClock().Describe() +
                      ") gives none");
  }
  while (schedule_.Earliest().at <= clock_.Now()) Sync();
}

void Board::Sync() {
  limits_dirty_ = true;
  // The lines first: what they did up to now, under the settings before now.
  for (unsigned i = 0; i < kUartCount; ++i) PumpUart(i);
  sysctl_.Update();
  UpdateSystemClock();
  PinChanged();
  schedule_.Schedule(EventSource::SysCtl, sysctl_.NextEvent());
  for (unsigned i = 0; i < kUartCount; ++i)
    schedule_.Schedule(static_cast<EventSource>(static_cast<unsigned>(EventSource::Uart0) + i), uarts_[i].NextEvent());
}

bool Board::WaitForEvent() {
  Sync();
  const Time next = schedule_.Earliest().at;
  if (next == kNever) return false;
  Pass(next);
  Sync();
  return true;
}

void Board::UpdateSystemClock() {
  const std::uint32_t hz = sysctl_.SysClock().hz;
  if (hz == clock_.hz()) return;
  clock_.SetFrequency(hz);
  for (Uart& u : uarts_) u.SetSystemClock(hz);
  Emit(Signal::Kind::SystemClock, clock_.Now(), hz);
}

void Board::PinChanged() {
  const unsigned tx_pin = dev::gpio::PinFunctionShift(dev::gpio::kPA1_U0TX) / 4;
  const bool routed = gpio_.PinRoutedTo(tx_pin, dev::gpio::PinFunctionCode(dev::gpio::kPA1_U0TX));
  if (routed == pa1_routed_) return;
  PumpUart(0);  // what the line did before the change
  pa1_routed_ = routed;
  SetPa1(clock_.Now(), routed ? (uarts_[0].transmitter().Level() ? 1u : 0u) : Signal::kFloating);
}

void Board::SetPa1(Time at, std::uint32_t level) {
  if (level == pa1_) return;
  pa1_ = level;
  Emit(Signal::Kind::PA1, at, level);
  // The terminal's input has a pull-up: a floating line reads high.
  receiver_.OnLevel(at, level != 0);
}

// UART0's transmit line is PA1; the pins of UART1 and UART2 lie on ports
// the board does not model, so their frames go nowhere.
void Board::PumpUart(unsigned i) {
  tx_events_.clear();
  uarts_[i].TakeEvents(tx_events_);
  if (i != 0) return;
  for (const TxEvent& e : tx_events_) {
    switch (e.kind) {
      case TxEvent::Kind::Level:
        if (pa1_routed_) SetPa1(e.at, e.value);
        break;
      case TxEvent::Kind::FifoFill: Emit(Signal::Kind::Uart0Fifo, e.at, e.value); break;
      case TxEvent::Kind::FrameStart: {
        const std::uint64_t taken = uart0_taken_.empty() ? count_ : uart0_taken_.front();
        if (!uart0_taken_.empty()) uart0_taken_.pop_front();
        if (!pa1_routed_) {
          Trace("  UART0: " + Hex(e.value) + " not on the wire: transmit pin not routed to the UART");
          break;
        }
        if (options_.record) {
          wire0_.push_back(static_cast<char>(e.value));
          wire0_times_.push_back(taken);
        }
        ++wire_report_.frames;
        if (!wire_report_.first_start) wire_report_.first_start = e.at;
        frame_start_ = e.at;
        break;
      }
      case TxEvent::Kind::FrameEnd:
        if (frame_start_) {
          wire_report_.busy += e.at - *frame_start_;
          wire_report_.last_stop = e.at;
          frame_start_.reset();
        }
        break;
    }
  }
  receiver_.AdvanceTo(clock_.Now());
  DeliverReceived();
}

void Board::DeliverReceived() {
  for (const ReceivedByte& b : receiver_.Take()) {
    if (options_.record) received0_.push_back(static_cast<char>(b.value));
    if (options_.received0) options_.received0(b);
  }
}

void Board::Emit(Signal::Kind kind, Time at, std::uint32_t value) {
  if (options_.signal) options_.signal(Signal{kind, at, value});
}

void Board::Drain() {
  for (;;) {
    Sync();
    Time next = kNever;
    for (const Uart& u : uarts_) next = std::min(next, u.NextEvent());
    if (next == kNever) break;
    clock_.WaitUntil(next);
  }
  receiver_.Finish();
  DeliverReceived();
  wire_report_.end = clock_.Now();
}

// ---- Inspection -------------------------------------------------------------------------

CoreRegisters Board::Registers() const {
  CoreRegisters c;
  for (int i = 0; i < 13; ++i) c.r[i] = engine_->Reg(UC_ARM_REG_R0 + i);
  c.sp = engine_->Reg(UC_ARM_REG_SP);
  c.lr = engine_->Reg(UC_ARM_REG_LR);
  c.pc = engine_->Reg(UC_ARM_REG_PC);
  c.xpsr = engine_->Reg(UC_ARM_REG_XPSR);
  return c;
}

std::vector<std::uint8_t> Board::ReadMemory(std::uint32_t address, std::uint32_t size) const {
  std::vector<std::uint8_t> bytes(size);
  engine_->Read(address, bytes.data(), size);
  return bytes;
}

// The image's __STACK_TOP; without it, the initial stack pointer of the vector table.
std::uint32_t Board::stack_top() const { return layout_.stack_top.value_or(FlashWord(kFlash.base) & ~3u); }

std::uint32_t Board::StackHighWater() const {
  const std::uint32_t top = stack_top();
  return lowest_sp_ < top ? top - lowest_sp_ : 0;
}

std::vector<UartReport> Board::Uarts() const {
  std::vector<UartReport> out;
  const std::uint32_t sysclk = sysctl_.SysClock().hz;
  for (unsigned i = 0; i < kUartCount; ++i) {
    UartReport r;
    r.index = i;
    r.enabled = uarts_[i].Enabled() && sysctl_.UartClocked(i);
    r.line = uarts_[i].Settings(sysclk);
    r.requested_baud = requested_baud_[i];
    out.push_back(r);
  }
  return out;
}

void Board::Trace(const std::string& line) const {
  if (options_.trace) options_.trace(line);
}

}  // namespace sim
