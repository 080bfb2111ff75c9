#include "sim/board.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <utility>

#include "platform/device/registers.h"
#include "sim/rom_model.h"

namespace sim {
namespace {

constexpr std::uint32_t kStackTop = dev::kSramBase + 0x400;
constexpr std::uint32_t kExcReturnThreadMsp = 0xFFFFFFF9;
constexpr std::uint32_t kLockupPc = 0xFFFFFFFE;
constexpr std::uint32_t kXpsrThumb = 1u << 24;
constexpr std::uint32_t kXpsrStackAligned = 1u << 9;
constexpr std::uint16_t kBranchToSelf = 0xE7FE;  // b .

// The engine's own exception numbers that reach the interrupt hook.
constexpr std::uint32_t kCpuUndefined = 1, kCpuSvc = 2, kCpuPrefetchAbort = 3, kCpuDataAbort = 4;
constexpr std::uint32_t kCpuBkpt = 7, kCpuExceptionExit = 8, kCpuNoCoprocessor = 17, kCpuInvalidState = 18;

bool InRange(std::uint32_t a, std::uint32_t base, std::uint32_t size) { return a >= base && a - base < size; }

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

Board* Self(void* p) { return static_cast<Board*>(p); }

}  // namespace

std::string exc::Name(unsigned n) {
  switch (n) {
    case 0: return "Thread mode";
    case 1: return "Reset";
    case kNmi: return "NMI";
    case kHardFault: return "HardFault";
    case kMemManage: return "MemManage";
    case kBusFault: return "BusFault";
    case kUsageFault: return "UsageFault";
    case kSvcall: return "SVCall";
    case 12: return "DebugMonitor";
    case kPendSv: return "PendSV";
    case kSysTick: return "SysTick";
    default: break;
  }
  return n >= kIrq0 ? "IRQ " + std::to_string(n - kIrq0) : "exception " + std::to_string(n);
}

std::optional<Injection> ParseInjection(const std::string& text) {
  const auto at = text.find('@');
  if (at == std::string::npos || at + 1 >= text.size()) return std::nullopt;
  const std::string kind = text.substr(0, at);
  Injection inj{Injection::Kind::Nmi};
  try {
    std::size_t used = 0;
    inj.at = std::stoull(text.substr(at + 1), &used, 0);
    if (used != text.size() - at - 1) return std::nullopt;
    if (kind == "nmi") inj.kind = Injection::Kind::Nmi;
    else if (kind == "systick") inj.kind = Injection::Kind::SysTick;
    else if (kind == "busfault") inj.kind = Injection::Kind::BusFault;
    else if (kind.rfind("irq", 0) == 0 && kind.size() > 3) {
      inj.kind = Injection::Kind::Irq;
      inj.irq = static_cast<unsigned>(std::stoul(kind.substr(3), &used, 10));
      if (used != kind.size() - 3 || inj.irq >= exc::kIrqCount) return std::nullopt;
    } else {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return inj;
}

std::string Describe(Outcome o) {
  switch (o) {
    case Outcome::ParkedAfterMain: return "parked after main returned";
    case Outcome::ParkedInHandler: return "parked in an exception handler";
    case Outcome::ParkedElsewhere: return "parked in thread mode";
    case Outcome::LockedUp: return "locked up";
    case Outcome::LimitReached: return "instruction limit reached";
    case Outcome::UntilReached: return "stopped at the requested symbol";
    case Outcome::ModelStopped: return "stopped: outside the board model";
  }
  return "?";
}

// ---- Construction and power-on ------------------------------------------------

Board::Board(const ElfImage& image, Options options)
    : image_(image),
      options_(std::move(options)),
      engine_(std::make_unique<uc::Engine>()),
      flash_(dev::kFlashSize, 0xFF),
      sysctl_([this] { return count_; }),
      scs_([this] { return active_exception(); }),
      requested_baud_(3) {
  for (unsigned i = 0; i < 3; ++i) uarts_.emplace_back(i, [this, i](std::uint8_t c) { return PutOnWire(i, c); });
  std::stable_sort(options_.inject.begin(), options_.inject.end(),
                   [](const Injection& a, const Injection& b) { return a.at < b.at; });

  uc::Engine& e = *engine_;
  e.MapMemory(dev::kFlashBase, dev::kFlashSize, UC_PROT_READ | UC_PROT_EXEC);
  e.MapMemory(dev::kSramBase, dev::kSramSize, UC_PROT_ALL);
  e.MapMemory(dev::kRomBase, dev::kRomSize, UC_PROT_READ | UC_PROT_EXEC);
  e.MapMmio(dev::kPeripheralBase, dev::kPeripheralSize, &Board::OnPeripheralRead, &Board::OnPeripheralWrite, this);
  e.MapMmio(dev::kScsBase, dev::kScsSize, &Board::OnScsRead, &Board::OnScsWrite, this);

  for (const Segment& seg : image_.segments()) {
    if (!InRange(seg.paddr, dev::kFlashBase, dev::kFlashSize) ||
        seg.bytes.size() > dev::kFlashBase + dev::kFlashSize - seg.paddr) {
      throw BadImage("a loadable segment at " + Hex(seg.paddr) + " (" + std::to_string(seg.bytes.size()) +
                     " bytes) does not lie in flash");
    }
    e.Write(seg.paddr, seg.bytes.data(), seg.bytes.size());
    std::copy(seg.bytes.begin(), seg.bytes.end(), flash_.begin() + (seg.paddr - dev::kFlashBase));
  }
  RomModel::Install(e);

  if (const Symbol* s = image_.Find("main")) main_ = s->address;
  if (const Symbol* s = image_.Find("abort")) {
    abort_ = s->address;
    abort_end_ = s->address + std::max<std::uint32_t>(s->size, 2);
  }
  if (const Symbol* s = image_.Find("SysCtlClockSet")) clock_set_ = s->address;
  if (const Symbol* s = image_.Find("UARTClockSourceSet")) clock_source_set_ = s->address;
  if (options_.until) until_ = SymbolAddress(*options_.until);

  hooks_.push_back(e.AddCodeHook(&Board::OnCode, this));
  hooks_.push_back(e.AddCodeHook(&Board::OnRomTrap, this, rom_layout::kTrapBase, rom_layout::kTrapEnd - 1));
  hooks_.push_back(e.AddInterruptHook(&Board::OnInterrupt, this));
  hooks_.push_back(e.AddInvalidMemoryHook(&Board::OnInvalidMemory, this));
  PowerOn();
}

Board::~Board() { hooks_.clear(); }

std::uint32_t Board::SymbolAddress(const std::string& name) const {
  const Symbol* s = image_.Find(name);
  if (s == nullptr) throw BadImage("the image has no symbol " + name);
  return s->address;
}

void Board::WatchWrites(std::uint32_t begin, std::uint32_t end) {
  hooks_.push_back(engine_->AddMemoryWriteHook(&Board::OnWatchedWrite, this, begin, end - 1));
}

void Board::PowerOn() {
  // SRAM comes up with whatever the cells hold: seeded noise here.
  std::mt19937 noise(options_.sram_seed);
  std::vector<std::uint32_t> sram(dev::kSramSize / 4);
  for (auto& w : sram) w = static_cast<std::uint32_t>(noise());
  engine_->Write(dev::kSramBase, sram.data(), dev::kSramSize);
  ResetCore();
  if (options_.start_at_entry) {
    // A debugger sets the pc to the entry and leaves the stack pointer as it was.
    engine_->SetReg(UC_ARM_REG_SP, options_.entry_sp);
    engine_->SetReg(UC_ARM_REG_PC, image_.entry() & ~1u);
  }
}

void Board::ResetCore() {
  sysctl_.Reset();
  gpio_.Reset();
  for (auto& u : uarts_) u.Reset();
  scs_.Reset();
  active_.clear();
  main_entered_ = main_returned_ = false;
  main_return_ = 1;
  uc::Engine& e = *engine_;
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) e.SetReg(r, 0);
  e.SetReg(UC_ARM_REG_IPSR, 0);
  e.SetReg(UC_ARM_REG_PRIMASK, 0);
  e.SetReg(UC_ARM_REG_CONTROL, 0);
  e.SetReg(UC_ARM_REG_LR, 0xFFFFFFFF);
  // The core takes the stack pointer and the reset handler from the vector table.
  std::uint32_t sp = 0, reset = 0;
  std::copy_n(flash_.begin(), 4, reinterpret_cast<std::uint8_t*>(&sp));
  std::copy_n(flash_.begin() + 4, 4, reinterpret_cast<std::uint8_t*>(&reset));
  e.SetReg(UC_ARM_REG_MSP, sp & ~3u);
  e.SetReg(UC_ARM_REG_SP, sp & ~3u);
  e.SetReg(UC_ARM_REG_PC, reset & ~1u);
  if ((reset & 1u) == 0) stop_ = Stop::Lockup;  // a reset vector without the Thumb bit faults at once
}

// ---- The run ------------------------------------------------------------------

Result Board::Run() {
  uc::Engine& e = *engine_;
  if (stop_ == Stop::Lockup) return Finish(Outcome::LockedUp, kLockupPc);
  std::uint32_t pc = e.Reg(UC_ARM_REG_PC);
  for (;;) {
    stop_ = Stop::None;
    fault_address_.reset();
    it_remaining_ = 0;  // every run starts outside an IT block: after a stop, an entry or a reset
    const uc_err err = e.Start(pc);
    if (callback_error_) std::rethrow_exception(std::exchange(callback_error_, nullptr));
    pc = e.Reg(UC_ARM_REG_PC);
    if (err != UC_ERR_OK && stop_ == Stop::None) {
      switch (err) {
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_READ_PROT:
        case UC_ERR_WRITE_PROT:
          RequestException(exc::kBusFault, last_pc_, "bus error at " + Hex(fault_address_.value_or(0)));
          break;
        case UC_ERR_FETCH_UNMAPPED:
        case UC_ERR_FETCH_PROT:
          RequestException(exc::kBusFault, fault_address_.value_or(pc), "instruction fetch from " + Hex(fault_address_.value_or(pc)));
          break;
        case UC_ERR_INSN_INVALID:
          RequestException(exc::kUsageFault, last_pc_, "undefined instruction");
          break;
        default:
          throw uc::Error("the emulator stopped at " + image_.Describe(pc), err);
      }
    }
    switch (stop_) {
      case Stop::None:
        throw std::runtime_error("the emulator returned without a stop at " + image_.Describe(pc));
      case Stop::Limit: return Finish(Outcome::LimitReached, pc);
      case Stop::Until: return Finish(Outcome::UntilReached, pc);
      case Stop::Model: return Finish(Outcome::ModelStopped, pc);
      case Stop::Lockup: return Finish(Outcome::LockedUp, kLockupPc);
      case Stop::Parked: {
        const Outcome o = !active_.empty()                              ? Outcome::ParkedInHandler
                          : main_returned_ && InRange(pc, abort_, abort_end_ - abort_) ? Outcome::ParkedAfterMain
                                                                        : Outcome::ParkedElsewhere;
        return Finish(o, pc);
      }
      case Stop::Reset:
        Trace("  reset after " + std::to_string(count_) + " instructions");
        reset_done_ = true;
        ++resets_;
        ResetCore();
        if (stop_ == Stop::Lockup) return Finish(Outcome::LockedUp, kLockupPc);
        pc = e.Reg(UC_ARM_REG_PC);
        break;
      case Stop::Inject: {
        const Injection inj = options_.inject[next_injection_++];
        using K = Injection::Kind;
        const unsigned n = inj.kind == K::Nmi        ? exc::kNmi
                           : inj.kind == K::SysTick  ? exc::kSysTick
                           : inj.kind == K::BusFault ? exc::kBusFault
                                                     : exc::kIrq0 + inj.irq;
        const bool interrupt = n >= exc::kSysTick;
        if (interrupt && (active_exception() != 0 || (e.Reg(UC_ARM_REG_PRIMASK) & 1u) != 0)) {
          Trace("  injected " + exc::Name(n) + " stays pending: masked or preempted by nothing");
          break;
        }
        if (n == exc::kNmi && active_exception() == exc::kNmi) {
          Trace("  injected NMI stays pending: NMI active");
          break;
        }
        Trace("  injected " + exc::Name(n) + " at " + image_.Describe(pc));
        if (!TakeException(n, pc)) return Finish(Outcome::LockedUp, kLockupPc);
        pc = e.Reg(UC_ARM_REG_PC);
        break;
      }
      case Stop::Exception:
        Trace("  " + exc::Name(pending_exception_) + ": " + stop_message_ + ", at " + image_.Describe(pending_return_));
        if (!TakeException(pending_exception_, pending_return_)) return Finish(Outcome::LockedUp, kLockupPc);
        pc = e.Reg(UC_ARM_REG_PC);
        break;
    }
  }
}

Result Board::Finish(Outcome outcome, std::uint32_t pc) {
  Result r;
  r.outcome = outcome;
  r.message = outcome == Outcome::ModelStopped ? stop_message_ : std::string();
  r.pc = pc;
  r.where = pc == kLockupPc ? "lockup" : image_.Describe(pc);
  if (const Symbol* s = image_.At(pc); s != nullptr && pc != kLockupPc) r.symbol = s->readable;
  r.active_exception = active_exception();
  r.instructions = count_;
  if (outcome == Outcome::LockedUp) engine_->SetReg(UC_ARM_REG_PC, kLockupPc & ~1u);
  return r;
}

// ---- Per instruction --------------------------------------------------------------

void Board::OnCode(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
  Board& b = *Self(self);
  b.Guarded([&] { b.Instruction(static_cast<std::uint32_t>(address), size); });
}

void Board::Instruction(std::uint32_t pc, std::uint32_t size) {
  // A stop asked for inside an IT block ends the run only after the block;
  // the rest of the block is neither counted nor examined.
  if (stop_ != Stop::None) return;
  // Stops that come before this instruction runs; inside an IT block they
  // wait for its end, where the engine can stop at once.
  if (it_remaining_ == 0) {
    if (count_ >= options_.max_instructions) return RequestStop(Stop::Limit);
    if (options_.reset_after && !reset_done_ && count_ >= *options_.reset_after) return RequestStop(Stop::Reset);
    if (next_injection_ < options_.inject.size() && count_ >= options_.inject[next_injection_].at)
      return RequestStop(Stop::Inject);
    if (pc == until_ && (!options_.reset_after || reset_done_)) return RequestStop(Stop::Until);
  }
  unsigned cp = 0;
  if (IsFpuInstruction(pc, size, &cp) && !scs_.CoprocessorAccess(cp)) {
    return RequestException(exc::kUsageFault, pc, "coprocessor " + std::to_string(cp) + " instruction without access in CPACR");
  }

  last_pc_ = pc;
  ++count_;
  const std::uint16_t hw1 = FetchHalf(pc);
  if (size == 2 && (hw1 & 0xFF00u) == 0xBF00u && (hw1 & 0xFu) != 0) {
    it_remaining_ = 4 - static_cast<unsigned>(__builtin_ctz(hw1 & 0xFu));  // it: 1 to 4 instructions
  } else if (it_remaining_ > 0) {
    --it_remaining_;
  }
  lowest_sp_ = std::min(lowest_sp_, engine_->Reg(UC_ARM_REG_SP));

  if (size == 2 && hw1 == kBranchToSelf) return RequestStop(Stop::Parked);
  if (size == 4 && hw1 == 0xF7FF && FetchHalf(pc + 2) == 0xBFFE) return RequestStop(Stop::Parked);  // b.w .

  if (pc == main_return_ && main_entered_) main_returned_ = true;
  if (pc == main_ && !main_entered_) {
    main_entered_ = true;
    main_return_ = engine_->Reg(UC_ARM_REG_LR) & ~1u;
  }
  if (pc == clock_set_ || pc == clock_source_set_) {
    trace::Call call{pc == clock_set_ ? "SysCtlClockSet" : "UARTClockSourceSet", {engine_->Reg(UC_ARM_REG_R0)}};
    if (pc == clock_source_set_) call.args.push_back(engine_->Reg(UC_ARM_REG_R1));
    calls_.push_back(call);
    Trace(trace::FormatCall(call));
  }
}

void Board::OnRomTrap(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  Board& b = *Self(self);
  b.Guarded([&] {
    const std::uint32_t r[4] = {b.engine_->Reg(UC_ARM_REG_R0), b.engine_->Reg(UC_ARM_REG_R1),
                                b.engine_->Reg(UC_ARM_REG_R2), b.engine_->Reg(UC_ARM_REG_R3)};
    const trace::Call call = RomModel::Decode(static_cast<std::uint32_t>(address), r);
    b.calls_.push_back(call);
    b.Trace(trace::FormatCall(call));
    if (call.op == "ROM_UARTConfigSetExpClk") {
      for (unsigned i = 0; i < 3; ++i)
        if (call.args[0] == dev::uart::kUart0Base + dev::uart::kStride * i) b.requested_baud_[i] = call.args[2];
    }
    const RegisterBus bus{[&b](std::uint32_t a) { return b.ReadRegister(a, 4); },
                          [&b](std::uint32_t a, std::uint32_t v) { b.WriteRegister(a, 4, v); }};
    if (const auto r0 = RomModel::Execute(call, bus)) b.engine_->SetReg(UC_ARM_REG_R0, *r0);
  });
}

void Board::OnInterrupt(uc_engine*, std::uint32_t intno, void* self) {
  Board& b = *Self(self);
  b.Guarded([&] {
    const std::uint32_t pc = b.engine_->Reg(UC_ARM_REG_PC);
    switch (intno) {
      case kCpuSvc: return b.RequestException(exc::kSvcall, pc, "svc");
      case kCpuBkpt: return b.RequestException(exc::kHardFault, pc, "bkpt without a debugger");
      case kCpuUndefined: return b.RequestException(exc::kUsageFault, pc, "undefined instruction");
      case kCpuNoCoprocessor: return b.RequestException(exc::kUsageFault, pc, "no coprocessor");
      case kCpuInvalidState: return b.RequestException(exc::kUsageFault, pc, "invalid state");
      case kCpuPrefetchAbort:
      case kCpuDataAbort: return b.RequestException(exc::kBusFault, pc, "bus error");
      case kCpuExceptionExit: throw ModelStop("exception return at " + b.image_.Describe(b.last_pc_) + " is not modelled");
      default: throw ModelStop("the core raised its exception " + std::to_string(intno) + ", which the board does not model");
    }
  });
}

bool Board::OnInvalidMemory(uc_engine*, uc_mem_type, std::uint64_t address, int, std::int64_t, void* self) {
  Self(self)->fault_address_ = static_cast<std::uint32_t>(address);
  return false;  // the engine ends the run with the matching error
}

void Board::OnWatchedWrite(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* self) {
  Board& b = *Self(self);
  b.watched_writes_.push_back(b.count_);
}

template <typename F>
void Board::Guarded(F&& f) {
  try {
    f();
  } catch (const BusError& e) {
    RequestException(exc::kBusFault, last_pc_, e.what());
  } catch (const ModelStop& e) {
    stop_message_ = e.what();
    RequestStop(Stop::Model);
  } catch (...) {
    callback_error_ = std::current_exception();
    engine_->Stop();
  }
}

void Board::RequestStop(Stop stop) {
  stop_ = stop;
  engine_->Stop();
}

void Board::RequestException(unsigned number, std::uint32_t return_address, const std::string& why) {
  pending_exception_ = number;
  pending_return_ = return_address;
  stop_message_ = why;
  RequestStop(Stop::Exception);
}

// ---- Exceptions ---------------------------------------------------------------------

bool Board::TakeException(unsigned number, std::uint32_t return_address) {
  const unsigned current = active_exception();
  unsigned target = number;
  // A configurable fault that is disabled, or that cannot preempt the running
  // handler (all have priority 0 here), escalates to HardFault.
  if (number >= exc::kMemManage && number <= exc::kUsageFault) {
    const std::uint32_t enable = 1u << (16 + (number == exc::kMemManage ? 0 : number == exc::kBusFault ? 1 : 2));
    if ((scs_.shcsr() & enable) == 0 || current != 0) target = exc::kHardFault;
  }
  if (number == exc::kSvcall && current != 0) target = exc::kHardFault;
  if (target != number) Trace("  escalated to HardFault");
  if (target == exc::kHardFault && (current == exc::kHardFault || current == exc::kNmi)) {
    Trace("  lockup: a fault while " + exc::Name(current) + " is active");
    return false;
  }

  uc::Engine& e = *engine_;
  std::uint32_t vector = 0;
  std::copy_n(flash_.begin() + 4 * target, 4, reinterpret_cast<std::uint8_t*>(&vector));
  std::uint32_t sp = e.Reg(UC_ARM_REG_SP);
  std::uint32_t xpsr = (e.Reg(UC_ARM_REG_XPSR) & ~0x1FFu) | current | kXpsrThumb;
  if ((sp & 4u) != 0) {
    sp -= 4;
    xpsr |= kXpsrStackAligned;
  }
  sp -= 32;
  if (!InRange(sp, dev::kSramBase, dev::kSramSize - 31)) {
    Trace("  lockup: stacking to " + Hex(sp) + " is outside SRAM");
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
  const std::uint32_t frame[8] = {e.Reg(UC_ARM_REG_R0), e.Reg(UC_ARM_REG_R1), e.Reg(UC_ARM_REG_R2),
                                  e.Reg(UC_ARM_REG_R3), e.Reg(UC_ARM_REG_R12), e.Reg(UC_ARM_REG_LR),
                                  return_address & ~1u, xpsr};
  e.Write(sp, frame, sizeof frame);
  e.SetReg(UC_ARM_REG_SP, sp);
  e.SetReg(UC_ARM_REG_LR, kExcReturnThreadMsp);
  e.SetReg(UC_ARM_REG_IPSR, target);
  e.SetReg(UC_ARM_REG_PC, vector & ~1u);
  active_.push_back(target);
  lowest_sp_ = std::min(lowest_sp_, sp);
  Trace("  enter " + exc::Name(target) + " at " + image_.Describe(vector & ~1u));
  return true;
}

// ---- Instructions -------------------------------------------------------------------

std::uint16_t Board::FetchHalf(std::uint32_t address) const {
  if (InRange(address, dev::kFlashBase, dev::kFlashSize - 1))
    return static_cast<std::uint16_t>(flash_[address] | (flash_[address + 1] << 8));
  std::uint16_t half = 0;
  if (uc_mem_read(engine_->get(), address, &half, 2) != UC_ERR_OK) return 0;
  return half;
}

// Floating-point instructions are the Thumb-2 coprocessor encodings
// 0xEC00-0xEFFF (first halfword) with coprocessor 10 or 11.
bool Board::IsFpuInstruction(std::uint32_t pc, std::uint32_t size, unsigned* cp) const {
  if (size != 4 || scs_.cpacr() == dev::scb::kCpacrFpuFull) return false;
  const std::uint16_t hw1 = FetchHalf(pc);
  if ((hw1 & 0xFC00u) < 0xEC00u || (hw1 >> 12) != 0xE) return false;
  *cp = (FetchHalf(pc + 2) >> 8) & 0xFu;
  return *cp == 10 || *cp == 11;
}

// ---- Peripherals ----------------------------------------------------------------------

std::uint32_t Board::ReadRegister(std::uint32_t address, unsigned size) {
  using namespace dev;
  const std::uint32_t page = address & ~0xFFFu, offset = address & 0xFFFu;
  if (page == sysctl::kBase) return sysctl_.Read(offset, size);
  if (page == gpio::kPortABase) {
    if (!sysctl_.GpioClocked(0)) throw BusError(address, "read of GPIO port A while its clock is gated");
    return gpio_.Read(offset, size);
  }
  for (unsigned i = 0; i < 3; ++i) {
    if (page != uart::kUart0Base + dev::uart::kStride * i) continue;
    if (!sysctl_.UartClocked(i)) throw BusError(address, "read of UART" + std::to_string(i) + " while its clock is gated");
    return uarts_[i].Read(offset, size);
  }
  throw ModelStop("read at " + Hex(address) + ": the board models no peripheral there");
}

void Board::WriteRegister(std::uint32_t address, unsigned size, std::uint32_t value) {
  using namespace dev;
  const std::uint32_t page = address & ~0xFFFu, offset = address & 0xFFFu;
  std::string name;
  if (page == sysctl::kBase) {
    name = "SYSCTL." + SysCtlModel::RegisterName(offset);
  } else if (page == gpio::kPortABase) {
    if (!sysctl_.GpioClocked(0)) throw BusError(address, "write of GPIO port A while its clock is gated");
    name = "GPIOA." + GpioModel::RegisterName(offset);
  } else {
    for (unsigned i = 0; i < 3 && name.empty(); ++i) {
      if (page != uart::kUart0Base + dev::uart::kStride * i) continue;
      if (!sysctl_.UartClocked(i)) throw BusError(address, "write of UART" + std::to_string(i) + " while its clock is gated");
      name = "UART" + std::to_string(i) + "." + UartModel::RegisterName(offset);
    }
  }
  if (name.empty()) throw ModelStop("write at " + Hex(address) + ": the board models no peripheral there");
  Trace("  " + name + " <- " + Hex(value));
  if (page == sysctl::kBase) sysctl_.Write(offset, size, value);
  else if (page == gpio::kPortABase) gpio_.Write(offset, size, value);
  else {
    uarts_[(page - uart::kUart0Base) / dev::uart::kStride].Write(offset, size, value);
  }
}

std::uint64_t Board::OnPeripheralRead(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
  Board& b = *Self(self);
  std::uint32_t value = 0;
  b.Guarded([&] { value = b.ReadRegister(dev::kPeripheralBase + static_cast<std::uint32_t>(offset), size); });
  return value;
}

void Board::OnPeripheralWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
  Board& b = *Self(self);
  b.Guarded([&] {
    b.WriteRegister(dev::kPeripheralBase + static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
  });
}

std::uint64_t Board::OnScsRead(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
  Board& b = *Self(self);
  std::uint32_t value = 0;
  b.Guarded([&] { value = b.scs_.Read(dev::kScsBase + static_cast<std::uint32_t>(offset), size); });
  return value;
}

void Board::OnScsWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
  Board& b = *Self(self);
  b.Guarded([&] {
    const std::uint32_t address = dev::kScsBase + static_cast<std::uint32_t>(offset);
    b.Trace("  " + ScsModel::RegisterName(address) + " <- " + Hex(static_cast<std::uint32_t>(value)));
    b.scs_.Write(address, size, static_cast<std::uint32_t>(value));
  });
}

bool Board::PutOnWire(unsigned uart, std::uint8_t c) {
  // UART0 transmits on PA1; the pins of UART1 and UART2 lie on ports the board does not model.
  const unsigned tx_pin = dev::gpio::PinFunctionShift(dev::gpio::kPA1_U0TX) / 4;
  const bool routed = uart == 0 && gpio_.PinRoutedTo(tx_pin, dev::gpio::PinFunctionCode(dev::gpio::kPA1_U0TX));
  if (!routed) {
    Trace("  UART" + std::to_string(uart) + ": " + Hex(c) + " not on the wire: transmit pin not routed to the UART");
    return false;
  }
  wire0_.push_back(static_cast<char>(c));
  wire0_times_.push_back(count_);
  if (options_.wire0) options_.wire0(c);
  return true;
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

std::uint32_t Board::StackHighWater() const { return lowest_sp_ < kStackTop ? kStackTop - lowest_sp_ : 0; }

std::vector<UartReport> Board::Uarts() const {
  std::vector<UartReport> out;
  const std::uint32_t sysclk = sysctl_.SysClock().hz;
  for (const UartModel& u : uarts_) {
    UartReport r;
    r.index = u.index();
    r.enabled = u.Enabled() && sysctl_.UartClocked(u.index());
    r.line = u.Settings(sysclk);
    r.requested_baud = requested_baud_[u.index()];
    out.push_back(r);
  }
  return out;
}

void Board::Trace(const std::string& line) const {
  if (options_.trace) options_.trace(line);
}

}  // namespace sim
