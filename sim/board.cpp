#include "sim/board.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <random>
#include <thread>
#include <utility>

#include "platform/device/registers.h"
#include "sim/block_planner.h"
#include "sim/bus_error.h"
#include "sim/engine_stops.h"
#include "sim/hex.h"
#include "sim/rom_model.h"

namespace sim {
namespace {

static_assert(core::kIrqCount == dev::kInterruptCount, "the core model and the device agree on the interrupts");

}  // namespace

// ---- Construction and power-on ------------------------------------------------

Board::Board(const ElfImage& image, Options options)
    : options_(std::move(options)),
      image_(image, options_.until),
      engine_(std::make_unique<uc::Engine>()),
      core_access_(*engine_),
      core_(core_access_),
      private_bus_(core_, options_.itm),
      code_hooks_(*engine_, blocks_, insns_, &Board::OnHooked, this,
                  [this](std::uint32_t pc, std::uint32_t size) { Guard([&] { Instruction(pc, size); }); }),
      requests_(options_.inject, options_.reset_after, options_.event),
      hand_off_({*engine_, core_, counter_, checks_, time_, clock_, requests_, image_, faults_}, options_.trace, options_.event, [this] {
        // The board's hooks see a stop pending and ignore the clrex the engine runs.
        stop_ = RehookStop{};
        engine_->ClearExclusiveMonitor(kSram.base);
        stop_ = std::monostate{};
      }) {

  uc::Engine& e = *engine_;
  e.MapMemory(kFlash.base, kFlash.size, UC_PROT_READ | UC_PROT_EXEC);
  e.MapMemory(kSram.base, kSram.size, UC_PROT_ALL);
  e.MapMemory(kRom.base, kRom.size, UC_PROT_READ | UC_PROT_EXEC);

  e.Write(kFlash.base, image_.flash().data(), kFlash.size);  // erased flash reads 0xFF, as the copy holds it
  RomModel::Install(e);

  private_bus_.AddTo(bus_);

  InstallHooks();
  if (options_.check.enabled) {
    rules_ = std::make_unique<check::Checker>(
        options_.check, e, devices_, image_.symbols(), check::StackSection::From(image_.symbols(), image_.layout()),
        options_.terminal0, [this] {
          return check::At{counter_.last_pc(), counter_.count(), clock_.Now(), (core_.ccr() & core::ccr::kUnalignTrp) != 0};
        });
    core_access_.OnWrite([this](std::uint32_t address) { rules_->Written(address, 4); });
  }
  PowerOn();
}

Board::~Board() { hooks_.clear(); }

void Board::InstallHooks() {
  uc::Engine& e = *engine_;
  windows_.Map();
  hooks_.push_back(e.AddRawBlockHook(&Board::OnBlock, this));
  // ROM (with its traps: OnHooked) and the functions the board watches for run hooked.
  code_hooks_.Hook(kRom.base, kRom.base + kRom.size - 2);
  for (const auto& at : {image_.landmarks().main, image_.landmarks().clock_set, image_.landmarks().clock_source_set, image_.landmarks().until})
    if (at && !code_hooks_.IsHooked(*at)) code_hooks_.Hook(*at, *at);
  hooks_.push_back(e.AddInterruptHook([this](std::uint32_t intno) { Guard([&] { CoreException(intno); }); }));
  hooks_.push_back(e.AddInvalidMemoryHook([this](uc_mem_type type, std::uint64_t address, int, std::int64_t) {
    fault_address_ = static_cast<std::uint32_t>(address);
    fault_write_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    if (rules_ && fault_write_) rules_->RefusedWrite(*fault_address_);
    return false;  // the engine ends the run with the matching error
  }));
}

void Board::WatchWrites(std::uint32_t begin, std::uint32_t end) {
  watching_writes_ = true;  // the count at each write is the exact one only with every instruction hooked
  hooks_.push_back(engine_->AddMemoryWriteHook(
      [this](uc_mem_type, std::uint64_t, int, std::int64_t) { watched_writes_.push_back(counter_.count()); }, begin, end - 1));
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
    engine_->SetReg(UC_ARM_REG_PC, image_.entry() & ~1u);
  }
}

bool Board::ResetCore() {
  devices_.Reset();
  private_bus_.Reset();
  faults_.Reset();
  watched_.Reset();
  debug_.Reset();
  counter_.UnwatchBlock();
  counter_.Reset();
  checks_.Reset();
  for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) engine_->SetReg(r, 0);
  // Masks, CONTROL, LR, xPSR, SP_main and the PC from the vector table, and
  // every system register. An even reset vector faults on the first
  // instruction (INVSTATE); only an unreadable vector table locks up.
  core_.Reset();
  traps_.Changed();
  return !core_.locked_up();
}

// ---- The run ------------------------------------------------------------------

Result Board::Run() { return std::get<Result>(RunLoop()); }

// The run, then the UARTs finish what they hold: time goes on, the core stays.
std::variant<Result, DebugHalt> Board::RunLoop() {
  auto outcome = RunCore();
  if (auto* r = std::get_if<Result>(&outcome)) {
    r->time = clock_.Now();
    devices_.line().report().core_running = r->time - time_.waited();
    time_.Drain();
  }
  return outcome;
}

std::variant<Result, DebugHalt> Board::Run(const DebugRun& debug) {
  debug_.Attach(debug, *engine_, [this](std::uint32_t address, unsigned size, bool write) {
    if (std::holds_alternative<std::monostate>(stop_) && debug_.Watched(address, size, write, counter_.last_pc()))
      RequestStop(DebugStop{DebugHalt::Watchpoint});
  });
  struct Detach {
    DebugSession& session;
    ~Detach() { session.Detach(); }
  } detach{debug_};
  return RunLoop();
}

void Board::Reset() {
  Trace("  reset by the debugger after " + std::to_string(counter_.count()) + " instructions");
  ++resets_;
  time_.SyncDevices();
  ResetCore();
  time_.SyncDevices();
}

void Board::Interrupt() {
  interrupted_ = true;
  uc_emu_stop(engine_->get());  // the engine leaves at its next block; the run loop sees the flag
}

std::variant<Result, DebugHalt> Board::RunCore() {
  uc::Engine& e = *engine_;
  const auto ended = [](const AfterStop& a) -> std::variant<Result, DebugHalt> {
    if (const auto* r = std::get_if<Result>(&a)) return *r;
    return std::get<DebugHalt>(a);
  };
  std::uint32_t pc = e.Reg(UC_ARM_REG_PC);
  // Resumed where a debugger was told of a park, a sleep or a lock-up: the
  // core is still so (unless the client moved the pc out of the loop).
  if (const auto told = debug_.TakeToldEnd()) {
    const bool still = core_.locked_up() || core_.asleep();
    if (still || FactsAt(pc).branch_to_self) {
      // The client gone, the run ends as it would have there.
      if (!debug_.attached()) return Finish(*told, still && core_.locked_up() ? exc::kLockupPc : pc);
      debug_.HaltAtEnd(*told);
      if (debug_.stepping() && still) return DebugHalt::Stepped;  // nothing runs
      if (!debug_.stepping()) return ended(Stay(pc));
    }
  }
  if (core_.locked_up()) return ended(End(Outcome::LockedUp, exc::kLockupPc));
  idle_.Leave();  // a resumed run (a debugger may have moved the pc) looks at the park afresh
  bool transparent = false;  // the last run stopped only for an exact run or at its end
  for (;;) {
    if (interrupted_) return Finish(Outcome::Interrupted, pc);
    if (traps_.Apply()) blocks_.Clear();
    exact_.Prepare(WantExactMode());
    stop_ = std::monostate{};
    fault_address_.reset();
    // A run starts where the last stopped, which is inside an IT block only
    // after an exception return into one. A run that only hooks or unhooks
    // a block goes on with the state as it was.
    counter_.BeginRun(pc, transparent);
    transparent = false;
    const uc_err err = e.Start(pc);
    // A hook's own failure first, before the engine's state is read.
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
    if (const BlockInfo* block = counter_.block()) {
      if (!std::holds_alternative<std::monostate>(stop_)) {
        if (!block->Contains(pc)) counter_.SettleBlock();
      } else if (data_fault) {
        // The engine leaves pc at the block's start: the access finds the instruction.
        pc = *counter_.SettleAtAccess(fault_address_.value_or(0), fault_write_, true);
      } else {
        counter_.SettleAt(pc);
      }
    }
    exact_.Finish();
    if (err != UC_ERR_OK && std::holds_alternative<std::monostate>(stop_)) {
      // A buffered write: the store is done as far as the core goes; the bus
      // error comes back later (the emulator never wrote it).
      if ((err == UC_ERR_WRITE_UNMAPPED || err == UC_ERR_WRITE_PROT) &&
          hand_off_.WriteFault(fault_address_.value_or(0), "write to " + Hex(fault_address_.value_or(0)))) {
        pc += FactsAt(pc).size;
        continue;
      }
      const auto fault = StopForEngineError(err, Place(pc));
      if (!fault) throw uc::Error("the emulator stopped at " + image_.symbols().Describe(pc), err);
      stop_ = *fault;
    }
    if (interrupted_ && std::holds_alternative<std::monostate>(stop_)) return Finish(Outcome::Interrupted, pc);
    const PendingStop stop = std::exchange(stop_, std::monostate{});
    const AfterStop next = std::visit([&](const auto& s) { return OnStop(s, pc); }, stop);
    if (const auto* on = std::get_if<RunOn>(&next)) {
      transparent = on->transparent;
      if (on->from_engine_pc) pc = e.Reg(UC_ARM_REG_PC);
      continue;
    }
    return ended(next);
  }
}

// ---- Stops ----------------------------------------------------------------------

AfterStop Board::OnStop(const std::monostate&, std::uint32_t pc) {
  throw std::runtime_error("the emulator returned without a stop at " + image_.symbols().Describe(pc));
}

AfterStop Board::OnStop(const CallbackFailed& stop, std::uint32_t) { std::rethrow_exception(stop.error); }

AfterStop Board::OnStop(const ExactRunStop& stop, std::uint32_t) {
  exact_.Start(stop);
  return RunOn{true, false};
}

AfterStop Board::OnStop(const ExactDoneStop&, std::uint32_t) { return RunOn{true, false}; }

AfterStop Board::OnStop(const SemihostingStop& stop, std::uint32_t) {
  const Semihosting::Answer a = ServeCall(semihosting_, *engine_, stop.pc, clock_.Now());
  if (!a.exit) return RunOn{};
  Trace("  semihosting exit at " + image_.symbols().Describe(stop.pc) + ": " + a.exit->Describe());
  Result r = Finish(Outcome::Exited, stop.pc);
  r.message = a.exit->Describe();
  r.image_exit = a.exit;
  return r;
}

// The hooks change at the top of the loop.
AfterStop Board::OnStop(const RehookStop&, std::uint32_t) { return RunOn{false, false}; }

AfterStop Board::OnStop(const LimitStop&, std::uint32_t pc) { return Finish(Outcome::LimitReached, pc); }

AfterStop Board::OnStop(const UntilStop&, std::uint32_t pc) { return Finish(Outcome::UntilReached, pc); }

AfterStop Board::OnStop(const ModelStopped& stop, std::uint32_t pc) { return Finish(Outcome::ModelStopped, pc, &stop); }

AfterStop Board::OnStop(const DebugStop& stop, std::uint32_t pc) { return debug_.Halt(stop.halt, pc); }

AfterStop Board::OnStop(const ParkStop&, std::uint32_t pc) {
  if (debug_.stepping()) return DebugHalt::Stepped;
  const std::uint64_t most = debug_.attached() ? kDebugPollInstructions : ~std::uint64_t{0};
  if (idle_.RunOn(pc, most, [&] { return image_.symbols().Describe(pc) + " (" + exc::Name(active_exception()) + ")"; }))
    return RunOn{false, false};
  const bool in_abort = image_.landmarks().abort && image_.landmarks().abort->Contains(pc);
  const Outcome o = active_exception() != exc::kThread ? Outcome::ParkedInHandler
                    : watched_.main_returned() && in_abort       ? Outcome::ParkedAfterMain
                                                       : Outcome::ParkedElsewhere;
  return End(o, pc);
}

AfterStop Board::End(Outcome outcome, std::uint32_t pc, const ModelStopped* stopped) {
  const bool parked = outcome == Outcome::ParkedAfterMain || outcome == Outcome::ParkedInHandler ||
                      outcome == Outcome::ParkedElsewhere || outcome == Outcome::Asleep;
  if (!debug_.attached() || !(parked || outcome == Outcome::LockedUp)) return Finish(outcome, pc, stopped);
  if (outcome == Outcome::LockedUp) engine_->SetReg(UC_ARM_REG_PC, exc::kLockupPc & ~1u);
  Trace("  " + Describe(outcome) + " at " + (outcome == Outcome::LockedUp ? "lockup" : image_.symbols().Describe(pc)) +
        ": halted for the debugger");
  return debug_.HaltAtEnd(outcome);
}

AfterStop Board::Stay(std::uint32_t pc) {
  const bool spinning = !core_.locked_up() && !core_.asleep();
  for (;;) {
    if (debug_.Interrupted()) return DebugHalt::Interrupted;
    if (!spinning) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (counter_.count() + kDebugPollInstructions >= options_.max_instructions) return Finish(Outcome::LimitReached, pc);
    idle_.Repeat(pc, kDebugPollInstructions);
  }
}

// From here on what comes next may park again.

AfterStop Board::OnStop(const ResetStop&, std::uint32_t pc) {
  idle_.Leave();
  Trace("  reset after " + std::to_string(counter_.count()) + " instructions");
  NoteEvent("reset at " + image_.symbols().Describe(pc));
  requests_.MarkResetDone();
  ++resets_;
  if (!ResetWithDevices()) return End(Outcome::LockedUp, exc::kLockupPc);
  return RunOn{};
}

AfterStop Board::OnStop(const SystemResetStop&, std::uint32_t) {
  idle_.Leave();
  Trace("  system reset: AIRCR.SYSRESETREQ after " + std::to_string(counter_.count()) + " instructions");
  ++resets_;
  if (!ResetWithDevices()) return End(Outcome::LockedUp, exc::kLockupPc);
  return RunOn{};
}

AfterStop Board::OnStop(const InjectStop& stop, std::uint32_t pc) {
  idle_.Leave();
  if (!hand_off_.Inject(stop.index, pc)) return End(Outcome::LockedUp, exc::kLockupPc);
  return RunOn{};
}

AfterStop Board::OnStop(const FailedExclusiveStop& stop, std::uint32_t) {
  idle_.Leave();
  engine_->SetReg(UC_ARM_REG_R0 + static_cast<int>(stop.status), 1);
  engine_->SetReg(UC_ARM_REG_PC, stop.next_pc);
  return RunOn{};
}

AfterStop Board::OnStop(const SleepStop& stop, std::uint32_t) {
  idle_.Leave();
  if (!hand_off_.Sleep(stop)) return End(Outcome::Asleep, stop.next_pc);
  if (core_.locked_up()) return End(Outcome::LockedUp, exc::kLockupPc);
  return RunOn{};
}

AfterStop Board::OnStop(const ExceptionStop& stop, std::uint32_t) {
  idle_.Leave();
  if (!hand_off_.Take(stop)) return End(Outcome::LockedUp, exc::kLockupPc);
  // SCR.SLEEPONEXIT: the return to thread mode went to sleep instead.
  const std::uint32_t at = engine_->Reg(UC_ARM_REG_PC);
  if (core_.asleep() && !hand_off_.Sleep(SleepStop{false, at})) return End(Outcome::Asleep, at);
  return RunOn{};
}

// The lines say what they did before a reset, and start afresh after it.
bool Board::ResetWithDevices() {
  time_.SyncDevices();
  if (options_.event) options_.event(RunEvent{RunEvent::Kind::Reset, clock_.Now(), 0, 0, {}});
  const bool ok = ResetCore();
  time_.SyncDevices();
  return ok;
}

void Board::NoteEvent(std::string what) { requests_.Happened(counter_.count(), clock_.Now(), std::move(what)); }

Result Board::Finish(Outcome outcome, std::uint32_t pc, const ModelStopped* stopped) {
  Result r;
  r.outcome = outcome;
  r.events = requests_.Report();
  if (stopped != nullptr) {
    r.message = stopped->message;
    r.rom_slot = stopped->rom_slot;
  }
  r.pc = pc;
  r.where = pc == exc::kLockupPc ? "lockup" : image_.symbols().Describe(pc);
  if (const Symbol* s = image_.symbols().At(pc); s != nullptr && pc != exc::kLockupPc) r.symbol = s->readable;
  r.active_exception = active_exception();
  r.instructions = counter_.count();
  if (rules_) r.checks = rules_->record();
  if (outcome == Outcome::LockedUp) engine_->SetReg(UC_ARM_REG_PC, exc::kLockupPc & ~1u);
  return r;
}

// ---- Per instruction --------------------------------------------------------------

void Board::Instruction(std::uint32_t pc, std::uint32_t size, bool quiet) {
  // A stop asked for inside an IT block ends the run only after the block;
  // the rest of the block is neither counted nor examined, but for a
  // watchpoint's halt, after which the block runs on as the core's would.
  if (!std::holds_alternative<std::monostate>(stop_)) {
    const auto* debug = std::get_if<DebugStop>(&stop_);
    if (debug != nullptr && debug->halt == DebugHalt::Watchpoint && counter_.in_it_block()) {
      counter_.Count(pc);
      counter_.AfterInstruction(pc, FactsAt(pc));
    }
    return;
  }
  // Quiet: in a block that its start found free of events, stops and
  // injections, with nothing changed since; only --until can fall here.
  if (quiet) {
    if (!counter_.in_it_block() && pc == image_.landmarks().until && requests_.ResetSettled())
      return RequestStop(UntilStop{});
  } else if (time_.ServiceDue(); !counter_.in_it_block()) {
    // Stops that come before this instruction runs; inside an IT block they
    // wait for its end, where the engine can stop at once.
    const bool resumed_here = debug_.ReachedFirst();
    if (counter_.count() >= options_.max_instructions) return RequestStop(LimitStop{});
    if (requests_.ResetDue(counter_.count())) return RequestStop(ResetStop{});
    if (const auto due = requests_.DueInjection(counter_.count(), clock_.Now())) return RequestStop(InjectStop{*due});
    if (pc == image_.landmarks().until && requests_.ResetSettled()) return RequestStop(UntilStop{});
    if (debug_.attached() && !resumed_here)
      if (const auto halt = debug_.Check(pc)) return RequestStop(DebugStop{*halt});
  }
  if (debug_.Replays(pc)) return;  // counted when it first ran
  const InstructionFacts facts = FactsAt(pc);
  if (const auto stop = checks_.Before(pc, facts)) return RequestStop(*stop);
  if (rules_) rules_->BeforeInstruction(pc);
  counter_.Count(pc);
  if (const auto stop = checks_.After(pc, size, facts)) return RequestStop(*stop);
  counter_.AfterInstruction(pc, facts);

  if (facts.branch_to_self) return RequestStop(ParkStop{});

  watched_.Ran(pc);
}

void Board::RomTrap(std::uint32_t pc) {
  const std::uint32_t r[4] = {engine_->Reg(UC_ARM_REG_R0), engine_->Reg(UC_ARM_REG_R1), engine_->Reg(UC_ARM_REG_R2),
                              engine_->Reg(UC_ARM_REG_R3)};
  const RomCall call = RomModel::Decode(pc, r);
  const Time start = clock_.Now();
  watched_.Called(call.call);
  if (call.function == dev::rom::Function::UARTConfigSetExpClk) devices_.BaudRequested(call.call.args[0], call.call.args[2]);
  const RomResult result = RomModel::Execute(call, bus_, [this] { return time_.WaitForEvent(); });
  for (const WriteEffect& effect : result.effects) Wrote(effect);
  time_.SyncDevices();
  if (result.r0) engine_->SetReg(UC_ARM_REG_R0, *result.r0);
  if (options_.event) options_.event(RunEvent{RunEvent::Kind::RomCall, start, clock_.Now(), 0, call.call.op});
}

void Board::CoreException(std::uint32_t intno) {
  counter_.LeaveFastPath();
  const std::uint32_t pc = engine_->Reg(UC_ARM_REG_PC);
  // A block without hooks on its instructions: how much of it ran.
  if (IsEngineDataAbort(intno)) {
    counter_.SettleAtAccess(fault_address_.value_or(0), fault_write_, true);
  } else {
    counter_.SettleAt(pc);
  }
  if (IsEngineBreakpoint(intno) && options_.semihosting && IsSemihostingCall(*engine_, pc))
    return RequestStop(SemihostingStop{pc});
  RequestStop(StopForEngineException(intno, Place(pc)));
}

EnginePlace Board::Place(std::uint32_t pc) const {
  return EnginePlace{pc,
                     counter_.last_pc(),
                     fault_address_,
                     ThumbState(),
                     active_exception() != exc::kThread,
                     hand_off_.Handed(pc),
                     [this](std::uint32_t at) { return counter_.ItStateAt(at); }};
}

template <typename F>
void Board::Guard(F&& f) {
  try {
    f();
  } catch (const BusError& e) {
    Trace("  bus error: " + std::string(e.what()));
    RequestFault(core::Fault::PreciseDataBusError, counter_.last_pc(), e.address());
  } catch (const ModelStop& e) {
    RequestStop(ModelStopped{e.what(), e.rom_slot()});
  } catch (...) {
    counter_.LeaveFastPath();
    stop_ = CallbackFailed{std::current_exception()};
    engine_->Stop();
  }
}

void Board::RequestStop(PendingStop stop) {
  counter_.LeaveFastPath();
  stop_ = std::move(stop);
  engine_->Stop();
}

void Board::RequestFault(core::Fault fault, std::uint32_t pc, std::uint32_t address) {
  RequestStop(ExceptionStop{ExceptionStop::Kind::Fault, pc, fault, address, counter_.ItStateAt(pc)});
}

// ---- Per block --------------------------------------------------------------------

__attribute__((noinline)) void Board::SlowBlockStart(std::uint32_t begin, std::uint32_t size) {
  Guard([&] { BlockStart(begin, size); });
}

void Board::OnBlock(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
  Board& board = *static_cast<Board*>(user);
  if (board.counter_.fast() && board.counter_.FastBlockStart(static_cast<std::uint32_t>(address), size)) return;
  board.SlowBlockStart(static_cast<std::uint32_t>(address), size);
}

// The engine enters a translated block. The block before it ran to its end.
void Board::BlockStart(std::uint32_t begin, std::uint32_t size) {
  if (!std::holds_alternative<std::monostate>(stop_)) return;
  if (code_hooks_.every()) {
    // An exact run ends where it reaches its next block; exact mode counts by instruction.
    if (!exact_.AtNextBlock()) return;
    if (!ThumbState()) return;  // the engine faults there (INVSTATE); a restart would set EPSR.T
    exact_.EndBefore(begin, size);
    block_stop_pc_ = begin;
    return RequestStop(ExactDoneStop{});
  }
  counter_.SettleBlock();
  const BlockInfo* b = blocks_.Find(begin, size);
  // A block's first run, and one in which something falls that the board
  // must see at its instruction, go with every instruction hooked.
  if (b == nullptr || !b->timed || NeedsExactRun(*b) || !counter_.AlignedAtStart(*b)) {
    if (!ThumbState()) return;  // the engine faults there (INVSTATE); a restart would set EPSR.T
    if (b == nullptr) PlanNewBlock(begin, size);
    block_stop_pc_ = begin;
    return RequestStop(ExactRunStop{begin, size});
  }
  watched_.BlockAt(begin);
  // NeedsExactRun has brought the limits up to date and found nothing to watch.
  counter_.EnterBlock(*b, checks_.settled());
}

// EPSR.T as the engine has it: clear after a branch to an even address.
bool Board::ThumbState() const { return (engine_->Reg(UC_ARM_REG_XPSR) & exc::kXpsrThumb) != 0; }

bool Board::NeedsExactRun(const BlockInfo& b) {
  if (counter_.limits_dirty()) UpdateLimits();
  return counter_.PassesLimit(b) || counter_.in_it_block() || !checks_.settled() || core_.attention() || !core_.thumb();
}

// The count and the total of cycles that a block run without hooks must not
// reach: where the next stop, injection, reset, event or SysTick falls.
void Board::UpdateLimits() {
  const std::uint64_t count_limit = requests_.CountLimit(options_.max_instructions);
  const Time next = requests_.NextTime(devices_.NextEvent());
  const bool needs_cycles = core_.NeedsCycles();
  if (clock_.hz() == 0) return counter_.SetLimits(count_limit, 0, needs_cycles);
  std::uint64_t cycles = next == kNever ? std::numeric_limits<std::uint64_t>::max() / 4 : clock_.CyclesUntil(next);
  if (needs_cycles)
    if (const auto tick = core_.CyclesToSysTick()) cycles = std::min(cycles, *tick);
  counter_.SetLimits(count_limit, clock_.total_cycles() + cycles, needs_cycles);
}

// Every instruction hooked for a whole run: asked for, a debugger, watched
// writes, or CCR.UNALIGN_TRP.
bool Board::WantExactMode() const {
  return options_.every_instruction || debug_.attached() || watching_writes_ || traps_.unaligned() || rules_ != nullptr;
}

const BlockInfo& Board::PlanNewBlock(std::uint32_t begin, std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size, 0);
  if (!engine_->TryRead(begin, bytes.data(), size)) throw ModelStop("the engine ran code at " + Hex(begin) + " it cannot read");
  const PlanContext context{
      insns_, traps_.div0(), [this](std::uint32_t pc) { return code_hooks_.IsHooked(pc); },
      [this](std::uint32_t first, std::uint32_t last) { code_hooks_.Hook(first, last); },
      [this](std::uint32_t pc) {
        return kRom.Contains(pc) || pc == image_.landmarks().main || pc == image_.landmarks().until || pc == image_.landmarks().clock_set ||
               pc == image_.landmarks().clock_source_set;
      }};
  return blocks_.Add(PlanBlock(begin, size, context));
}

// An instruction with a hook of its own; at a ROM trap, the call follows
// once the instruction is counted, unless that stopped the engine.
void Board::OnHooked(void* user, std::uint32_t pc, std::uint32_t size) {
  Board& board = *static_cast<Board*>(user);
  board.Guard([&] { board.HookedInstruction(pc, size); });
  if (RomModel::IsTrap(pc) && std::holds_alternative<std::monostate>(board.stop_) && !board.interrupted_)
    board.Guard([&] { board.RomTrap(pc); });
}

// A hooked instruction: the plain ones of its block before it are counted
// first, then it takes the per-instruction path.
void Board::HookedInstruction(std::uint32_t pc, std::uint32_t size) {
  if (const BlockInfo* block = counter_.block()) {
    const std::uint32_t i = block->IndexOf(pc);
    if (i < block->count()) {
      if (counter_.Probe(i)) return;
      counter_.SettleTo(i);
      const std::uint64_t before = counter_.count();
      Instruction(pc, size, !counter_.limits_dirty());
      if (counter_.count() != before) counter_.HookedRan(i);
      counter_.ForgetSp();
      return;
    }
  }
  Instruction(pc, size);
  counter_.ForgetSp();
}

// A device register reached from a block without hooks on its instructions
// (or during an exact run, which then hooks the block for good): the
// instructions up to the one that made the access are counted, so that the
// device sees the time and the count at that instruction.
void Board::DeviceAccess(std::uint32_t address, bool write) {
  counter_.LeaveFastPath();
  exact_.DeviceTouched();
  const BlockInfo* block = counter_.block();
  if (block == nullptr) return;
  counter_.SettleAtAccess(address, write, false);
  if (block->plain > 0) code_hooks_.HookBlockLater(block->begin, block->begin + block->size);
}

// ---- Memory ---------------------------------------------------------------------------

bool Board::ProgramFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  const LoadedImage::Write w = image_.Program(address, bytes);
  if (w == LoadedImage::Write::Refused) return false;
  if (w == LoadedImage::Write::Same) return true;
  const auto size = static_cast<std::uint32_t>(bytes.size());
  engine_->Write(address, bytes.data(), bytes.size());
  engine_->ForgetCode(address, address + size);
  insns_.ForgetFlash(address, address + size);
  blocks_.Forget(address, address + size);
  if (w == LoadedImage::Write::CodeReplaced) Trace("  flash written by the debugger: the image's symbols are dropped");
  return true;
}

// ---- Peripherals ----------------------------------------------------------------------

std::optional<std::uint32_t> Board::DebugRead(std::uint32_t address, unsigned size) { return bus_.TryRead(address, size); }

bool Board::DebugWrite(std::uint32_t address, unsigned size, std::uint32_t value) {
  const auto effect = bus_.TryWrite(address, size, value);
  if (effect) Wrote(*effect);
  return effect.has_value();
}

void Board::DebugWroteMemory(std::uint32_t address, std::uint32_t size) {
  if (rules_) rules_->Written(address, size);
}

void Board::Wrote(const WriteEffect& effect) {
  if (effect.changed) time_.SyncDevices();
}

// ---- Device windows ------------------------------------------------------------------

void Board::Access(std::uint32_t address, bool write, const std::function<void()>& access) {
  Guard([&] {
    DeviceAccess(address, write);
    if (write) counter_.DirtyLimits();
    access();
    if (rules_ && write) rules_->BitBandWrite(address);  // SRAM's alias only
  });
}

bool Board::Refused(const BusError& error) { return hand_off_.WriteFault(error.address(), error.what()); }

void Board::AfterWindowWrite() {
  if (core_.reset_requested()) RequestStop(SystemResetStop{});
  if (traps_.Changed()) RequestStop(RehookStop{});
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

void Board::Trace(const std::string& line) const {
  if (options_.trace) options_.trace(line);
}

}  // namespace sim
