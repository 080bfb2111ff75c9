#include "sim/board.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/device/registers.h"
#include "sim/rom_model.h"
#include "sim/thumb.h"

namespace sim {
namespace {

// The engine's own exception numbers that reach the interrupt hook.
constexpr std::uint32_t kCpuUndefined = 1, kCpuSvc = 2, kCpuPrefetchAbort = 3, kCpuDataAbort = 4;
constexpr std::uint32_t kCpuBkpt = 7, kCpuExceptionExit = 8, kCpuNoCoprocessor = 17, kCpuInvalidState = 18;

// The functions the image calls directly (not through the ROM) that the
// board records as platform calls.
constexpr const char* kClockSet = "SysCtlClockSet";
constexpr const char* kClockSourceSet = "UARTClockSourceSet";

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
      sysctl_(*this),
      scb_(*this) {
  std::stable_sort(options_.inject.begin(), options_.inject.end(),
                   [](const Injection& a, const Injection& b) { return a.at < b.at; });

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
  bus_.Add({"", "system", kSystemControlSpace.base, kSystemControlSpace.size, {}, &scb_});
  bus_.SetTrace(options_.trace);

  landmarks_.main = symbols_.Address("main");
  if (const Symbol* s = symbols_.Find("abort")) landmarks_.abort = Region{"abort", s->address, std::max<std::uint32_t>(s->size, 2)};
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
  for (const Region& window : {kPeripherals, kSystemControlSpace}) {
    const std::uint32_t base = window.base;
    e.MapMmio(
        base, window.size,
        [this, base](std::uint64_t offset, unsigned size) {
          std::uint32_t value = 0;
          Guarded([&] { value = bus_.Read(base + static_cast<std::uint32_t>(offset), size); });
          return std::uint64_t{value};
        },
        [this, base](std::uint64_t offset, unsigned size, std::uint64_t value) {
          Guarded([&] {
            Apply(bus_.Write(base + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value)));
          });
        });
  }
  hooks_.push_back(e.AddCodeHook([this](std::uint64_t address, std::uint32_t size) {
    Guarded([&] { Instruction(static_cast<std::uint32_t>(address), size); });
  }));
  hooks_.push_back(e.AddCodeHook(
      [this](std::uint64_t address, std::uint32_t) { Guarded([&] { RomTrap(static_cast<std::uint32_t>(address)); }); },
      rom_layout::kTrapBase, rom_layout::kTrapEnd - 1));
  hooks_.push_back(e.AddInterruptHook([this](std::uint32_t intno) { Guarded([&] { CoreException(intno); }); }));
  hooks_.push_back(e.AddInvalidMemoryHook([this](uc_mem_type, std::uint64_t address, int, std::int64_t) {
    fault_address_ = static_cast<std::uint32_t>(address);
    return false;  // the engine ends the run with the matching error
  }));
}

void Board::WatchWrites(std::uint32_t begin, std::uint32_t end) {
  hooks_.push_back(engine_->AddMemoryWriteHook(
      [this](uc_mem_type, std::uint64_t, int, std::int64_t) { watched_writes_.push_back(count_); }, begin, end - 1));
}

void Board::PowerOn() {
  // SRAM comes up with whatever the cells hold: seeded noise here.
  std::mt19937 noise(options_.sram_seed);
  std::vector<std::uint32_t> sram(kSram.size / 4);
  for (auto& w : sram) w = static_cast<std::uint32_t>(noise());
  engine_->Write(kSram.base, sram.data(), kSram.size);
  locked_up_at_reset_ = !ResetCore();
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
  scb_.Reset();
  active_.clear();
  main_entered_ = main_returned_ = false;
  main_return_.reset();
  uc::Engine& e = *engine_;
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) e.SetReg(r, 0);
  e.SetReg(UC_ARM_REG_IPSR, 0);
  e.SetReg(UC_ARM_REG_PRIMASK, 0);
  e.SetReg(UC_ARM_REG_CONTROL, 0);
  e.SetReg(UC_ARM_REG_LR, 0xFFFFFFFF);
  // The core takes the stack pointer and the reset handler from the vector table.
  const std::uint32_t sp = FlashWord(kFlash.base), reset = FlashWord(kFlash.base + 4);
  e.SetReg(UC_ARM_REG_MSP, sp & ~3u);
  e.SetReg(UC_ARM_REG_SP, sp & ~3u);
  e.SetReg(UC_ARM_REG_PC, reset & ~1u);
  return (reset & 1u) != 0;  // a reset vector without the Thumb bit faults at once
}

// ---- The run ------------------------------------------------------------------

Result Board::Run() { return std::get<Result>(RunLoop()); }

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
  locked_up_at_reset_ = !ResetCore();
}

std::variant<Result, DebugHalt> Board::RunLoop() {
  uc::Engine& e = *engine_;
  if (locked_up_at_reset_) return Finish(Outcome::LockedUp, exc::kLockupPc);
  std::uint32_t pc = e.Reg(UC_ARM_REG_PC);
  for (;;) {
    stop_ = std::monostate{};
    fault_address_.reset();
    it_remaining_ = 0;  // every run starts outside an IT block: after a stop, an entry or a reset
    const uc_err err = e.Start(pc);
    if (auto* failed = std::get_if<CallbackFailed>(&stop_)) std::rethrow_exception(failed->error);
    pc = e.Reg(UC_ARM_REG_PC);
    if (err != UC_ERR_OK && std::holds_alternative<std::monostate>(stop_)) {
      switch (err) {
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_READ_PROT:
        case UC_ERR_WRITE_PROT:
          stop_ = ExceptionStop{exc::kBusFault, last_pc_, "bus error at " + Hex(fault_address_.value_or(0))};
          break;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
          stop_ = ExceptionStop{exc::kBusFault, fault_address_.value_or(pc),
                                "instruction fetch from " + Hex(fault_address_.value_or(pc))};
          break;
        case UC_ERR_INSN_INVALID:
          stop_ = ExceptionStop{exc::kUsageFault, last_pc_, "undefined instruction"};
          break;
        default:
          throw uc::Error("the emulator stopped at " + symbols_.Describe(pc), err);
      }
    }
    const PendingStop stop = std::exchange(stop_, std::monostate{});
    if (std::holds_alternative<std::monostate>(stop))
      throw std::runtime_error("the emulator returned without a stop at " + symbols_.Describe(pc));
    if (std::holds_alternative<LimitStop>(stop)) return Finish(Outcome::LimitReached, pc);
    if (std::holds_alternative<UntilStop>(stop)) return Finish(Outcome::UntilReached, pc);
    if (const auto* stopped = std::get_if<ModelStopped>(&stop)) return Finish(Outcome::ModelStopped, pc, stopped);
    if (const auto* halted = std::get_if<DebugStop>(&stop)) {
      // The engine abandons the instruction whose access hit a watchpoint
      // (the accesses it made so far are done, its registers untouched); it
      // runs again, whole, on resume: count it then.
      if (halted->halt == DebugHalt::Watchpoint) --count_;
      return halted->halt;
    }
    if (std::holds_alternative<ParkStop>(stop)) {
      const bool in_abort = landmarks_.abort && landmarks_.abort->Contains(pc);
      const Outcome o = !active_.empty()               ? Outcome::ParkedInHandler
                        : main_returned_ && in_abort ? Outcome::ParkedAfterMain
                                                     : Outcome::ParkedElsewhere;
      return Finish(o, pc);
    }
    if (std::holds_alternative<ResetStop>(stop)) {
      Trace("  reset after " + std::to_string(count_) + " instructions");
      reset_done_ = true;
      ++resets_;
      if (!ResetCore()) return Finish(Outcome::LockedUp, exc::kLockupPc);
    } else if (std::holds_alternative<InjectStop>(stop)) {
      if (auto locked = Inject(pc)) return *locked;
    } else if (const auto* ex = std::get_if<ExceptionStop>(&stop)) {
      Trace("  " + exc::Name(ex->number) + ": " + ex->why + ", at " + symbols_.Describe(ex->return_address));
      if (!TakeException(ex->number, ex->return_address)) return Finish(Outcome::LockedUp, exc::kLockupPc);
    }
    pc = e.Reg(UC_ARM_REG_PC);
  }
}

// Takes the next injection at pc unless it stays pending; a Result when the core locks up.
std::optional<Result> Board::Inject(std::uint32_t pc) {
  const Injection inj = options_.inject[next_injection_++];
  using K = Injection::Kind;
  const unsigned n = inj.kind == K::Nmi        ? exc::kNmi
                     : inj.kind == K::SysTick  ? exc::kSysTick
                     : inj.kind == K::BusFault ? exc::kBusFault
                                               : exc::kIrq0 + inj.irq;
  if (exc::IsInterrupt(n) && (active_exception() != exc::kThread || (engine_->Reg(UC_ARM_REG_PRIMASK) & 1u) != 0)) {
    Trace("  injected " + exc::Name(n) + " stays pending: masked or preempted by nothing");
    return std::nullopt;
  }
  if (n == exc::kNmi && active_exception() == exc::kNmi) {
    Trace("  injected NMI stays pending: NMI active");
    return std::nullopt;
  }
  Trace("  injected " + exc::Name(n) + " at " + symbols_.Describe(pc));
  if (!TakeException(n, pc)) return Finish(Outcome::LockedUp, exc::kLockupPc);
  return std::nullopt;
}

Result Board::Finish(Outcome outcome, std::uint32_t pc, const ModelStopped* stopped) {
  Result r;
  r.outcome = outcome;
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

void Board::Instruction(std::uint32_t pc, std::uint32_t size) {
  // A stop asked for inside an IT block ends the run only after the block;
  // the rest of the block is neither counted nor examined.
  if (!std::holds_alternative<std::monostate>(stop_)) return;
  // Stops that come before this instruction runs; inside an IT block they
  // wait for its end, where the engine can stop at once.
  if (it_remaining_ == 0) {
    const bool resumed_here = debug_ != nullptr && debug_reached_++ == 0;
    if (count_ >= options_.max_instructions) return RequestStop(LimitStop{});
    if (options_.reset_after && !reset_done_ && count_ >= *options_.reset_after) return RequestStop(ResetStop{});
    if (next_injection_ < options_.inject.size() && count_ >= options_.inject[next_injection_].at)
      return RequestStop(InjectStop{});
    if (pc == landmarks_.until && (!options_.reset_after || reset_done_)) return RequestStop(UntilStop{});
    if (debug_ != nullptr && !resumed_here) {
      if (const auto halt = DebugCheck(pc)) return RequestStop(DebugStop{*halt});
    }
  }
  const std::uint16_t hw1 = FetchHalf(pc);
  const std::uint16_t hw2 = size == 4 ? FetchHalf(pc + 2) : 0;
  if (scb_.cpacr() != dev::scb::kCpacrFpuFull) {
    const auto cp = thumb::Coprocessor(size, hw1, hw2);
    if (cp && thumb::IsFpuCoprocessor(*cp) && !scb_.CoprocessorAccess(*cp)) {
      return RequestException(exc::kUsageFault, pc,
                              "coprocessor " + std::to_string(*cp) + " instruction without access in CPACR");
    }
  }

  last_pc_ = pc;
  ++count_;
  if (const auto it = thumb::ItBlockLength(hw1); size == 2 && it) {
    it_remaining_ = *it;
  } else if (it_remaining_ > 0) {
    --it_remaining_;
  }
  lowest_sp_ = std::min(lowest_sp_, engine_->Reg(UC_ARM_REG_SP));

  if (thumb::IsBranchToSelf(size, hw1, hw2)) return RequestStop(ParkStop{});

  if (pc == main_return_ && main_entered_) main_returned_ = true;
  if (pc == landmarks_.main && !main_entered_) {
    main_entered_ = true;
    main_return_ = engine_->Reg(UC_ARM_REG_LR) & ~1u;
  }
  const bool clock_set = pc == landmarks_.clock_set;
  if (clock_set || pc == landmarks_.clock_source_set) {
    trace::Call call{clock_set ? kClockSet : kClockSourceSet, {engine_->Reg(UC_ARM_REG_R0)}};
    if (!clock_set) call.args.push_back(engine_->Reg(UC_ARM_REG_R1));
    calls_.push_back(call);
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

void Board::RomTrap(std::uint32_t pc) {
  const std::uint32_t r[4] = {engine_->Reg(UC_ARM_REG_R0), engine_->Reg(UC_ARM_REG_R1), engine_->Reg(UC_ARM_REG_R2),
                              engine_->Reg(UC_ARM_REG_R3)};
  const RomCall call = RomModel::Decode(pc, r);
  calls_.push_back(call.call);
  Trace(trace::FormatCall(call.call));
  if (call.function == dev::rom::Function::UARTConfigSetExpClk) {
    for (unsigned i = 0; i < kUartCount; ++i)
      if (call.call.args[0] == dev::uart::kUart0Base + dev::uart::kStride * i) requested_baud_[i] = call.call.args[2];
  }
  const RomResult result = RomModel::Execute(call, bus_);
  for (const WriteEffect& effect : result.effects) Apply(effect);
  if (result.r0) engine_->SetReg(UC_ARM_REG_R0, *result.r0);
}

void Board::CoreException(std::uint32_t intno) {
  const std::uint32_t pc = engine_->Reg(UC_ARM_REG_PC);
  switch (intno) {
    case kCpuSvc: return RequestException(exc::kSvcall, pc, "svc");
    case kCpuBkpt: return RequestException(exc::kHardFault, pc, "bkpt without a debugger");
    case kCpuUndefined: return RequestException(exc::kUsageFault, pc, "undefined instruction");
    case kCpuNoCoprocessor: return RequestException(exc::kUsageFault, pc, "no coprocessor");
    case kCpuInvalidState: return RequestException(exc::kUsageFault, pc, "invalid state");
    case kCpuPrefetchAbort:
    case kCpuDataAbort: return RequestException(exc::kBusFault, pc, "bus error");
    case kCpuExceptionExit: throw ModelStop("exception return at " + symbols_.Describe(last_pc_) + " is not modelled");
    default: throw ModelStop("the core raised its exception " + std::to_string(intno) + ", which the board does not model");
  }
}

template <typename F>
void Board::Guarded(F&& f) {
  try {
    f();
  } catch (const BusError& e) {
    RequestException(exc::kBusFault, last_pc_, e.what());
  } catch (const ModelStop& e) {
    RequestStop(ModelStopped{e.what(), e.rom_slot()});
  } catch (...) {
    stop_ = CallbackFailed{std::current_exception()};
    engine_->Stop();
  }
}

void Board::RequestStop(PendingStop stop) {
  stop_ = std::move(stop);
  engine_->Stop();
}

void Board::RequestException(unsigned number, std::uint32_t return_address, const std::string& why) {
  RequestStop(ExceptionStop{number, return_address, why});
}

// ---- Exceptions ---------------------------------------------------------------------

bool Board::TakeException(unsigned number, std::uint32_t return_address) {
  const unsigned current = active_exception();
  const unsigned target = exc::Escalate(number, current, scb_.shcsr());
  if (target != number) Trace("  escalated to HardFault");
  if (exc::LocksUp(target, current)) {
    Trace("  lockup: a fault while " + exc::Name(current) + " is active");
    return false;
  }

  uc::Engine& e = *engine_;
  const std::uint32_t vector = FlashWord(kFlash.base + 4 * target);
  const exc::CallerState caller{e.Reg(UC_ARM_REG_R0), e.Reg(UC_ARM_REG_R1),  e.Reg(UC_ARM_REG_R2),
                                e.Reg(UC_ARM_REG_R3), e.Reg(UC_ARM_REG_R12), e.Reg(UC_ARM_REG_LR),
                                e.Reg(UC_ARM_REG_SP), e.Reg(UC_ARM_REG_XPSR)};
  const exc::Frame frame = exc::StackFrame(caller, return_address, current);
  if (!kSram.Holds(frame.address, sizeof frame.words)) {
    Trace("  lockup: stacking to " + Hex(frame.address) + " is outside SRAM");
    return false;
  }
  if ((vector & 1u) == 0) {  // a vector without the Thumb bit faults on entry
    if (target == exc::kHardFault) {
      Trace("  lockup: HardFault vector " + Hex(vector) + " is not a Thumb address");
      return false;
    }
    Trace("  " + exc::Name(target) + " vector " + Hex(vector) + " is not a Thumb address");
    return TakeException(exc::kHardFault, return_address);
  }
  e.Write(frame.address, frame.words, sizeof frame.words);
  e.SetReg(UC_ARM_REG_SP, frame.address);
  e.SetReg(UC_ARM_REG_LR, exc::kExcReturnThreadMsp);
  e.SetReg(UC_ARM_REG_IPSR, target);
  e.SetReg(UC_ARM_REG_PC, vector & ~1u);
  active_.push_back(target);
  lowest_sp_ = std::min(lowest_sp_, frame.address);
  Trace("  enter " + exc::Name(target) + " at " + symbols_.Describe(vector & ~1u));
  return true;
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
  if (!effect.transmitted) return;
  for (unsigned i = 0; i < kUartCount; ++i)
    if (effect.from == &uarts_[i]) PutOnWire(i, *effect.transmitted);
}

void Board::PutOnWire(unsigned uart, std::uint8_t c) {
  // UART0 transmits on PA1; the pins of UART1 and UART2 lie on ports the board does not model.
  const unsigned tx_pin = dev::gpio::PinFunctionShift(dev::gpio::kPA1_U0TX) / 4;
  const bool routed = uart == 0 && gpio_.PinRoutedTo(tx_pin, dev::gpio::PinFunctionCode(dev::gpio::kPA1_U0TX));
  if (!routed) {
    Trace("  UART" + std::to_string(uart) + ": " + Hex(c) + " not on the wire: transmit pin not routed to the UART");
    return;
  }
  wire0_.push_back(static_cast<char>(c));
  wire0_times_.push_back(count_);
  if (options_.wire0) options_.wire0(c);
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
