// The board: the image's flash, SRAM, ROM and peripherals around the
// emulated Cortex-M4 core, with the core model (sim/core) doing what the
// emulator lacks: exceptions, the NVIC, SysTick, sleep.
//
// A Board is powered on when it is made: SRAM gets seeded pseudo-random
// contents, the image is loaded by physical address and the core is reset.
// Run() then executes until the image parks, locks up, reaches a limit or a
// stop asked for in the options, and returns what happened. The board counts
// instructions and cycles per translated block (sim/block_cache.h); an
// instruction it must see as it runs has a code hook of its own, and a block
// in which a stop, an injection, an event or SysTick falls, or that runs for
// the first time, runs with every instruction hooked, so that each falls at
// exactly the instruction it would with a hook on each. The board keeps
// copies of what it needs of the image.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "platform/call_trace.h"
#include "sim/board_records.h"
#include "sim/bit_band_alias.h"
#include "sim/block_cache.h"
#include "sim/block_counter.h"
#include "sim/bus_error.h"
#include "sim/ccr_traps.h"
#include "sim/code_hooks.h"
#include "sim/bus.h"
#include "sim/rule_checker.h"
#include "sim/core/core.h"
#include "sim/core_checks.h"
#include "sim/cycle_table.h"
#include "sim/debug_session.h"
#include "sim/decoder.h"
#include "sim/device_windows.h"
#include "sim/devices/gpio.h"
#include "sim/devices/sysctl.h"
#include "sim/device_interrupts.h"
#include "sim/devices/uart.h"
#include "sim/elf_image.h"
#include "sim/exception_hand_off.h"
#include "sim/engine_stops.h"
#include "sim/exact_run.h"
#include "sim/engine_access.h"
#include "sim/exception_names.h"
#include "sim/fault_report.h"
#include "sim/idle_loop.h"
#include "sim/instruction_facts.h"
#include "sim/loaded_image.h"
#include "sim/memory_map.h"
#include "sim/model_stop.h"
#include "sim/peripherals.h"
#include "sim/private_bus.h"
#include "sim/requests.h"
#include "sim/semihosting.h"
#include "sim/stops.h"
#include "sim/time.h"
#include "sim/timekeeper.h"
#include "sim/uart_line.h"
#include "sim/devices/uart_receiver.h"
#include "sim/unicorn_engine.h"
#include "sim/watched_calls.h"

namespace sim {

class Board : private Clock, private WindowSide {
 public:
  Board(const ElfImage& image, Options options);
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Result Run();
  // Runs as Run() does and halts as `debug` asks; the Result when the run ends.
  std::variant<Result, DebugHalt> Run(const DebugRun& debug);
  // A debugger's reset: core and peripherals, SRAM kept, at the reset vector.
  void Reset();
  // Ends a Run() under way where the core is, as Outcome::Interrupted (the
  // UARTs still finish what they hold); callable from another thread.
  void Interrupt();
  // Replaces flash from address with bytes, as a probe's flash loader does.
  // Once a function of the image has other bytes, its symbols are dropped.
  bool ProgramFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  // A debugger's access to a register of the peripherals or the system
  // control space: nullopt (or false) where the bus answers with an error,
  // which is not a fault of the core and does not stop the model.
  std::optional<std::uint32_t> DebugRead(std::uint32_t address, unsigned size);
  bool DebugWrite(std::uint32_t address, unsigned size, std::uint32_t value);
  // A debugger wrote SRAM directly (the device-rule checks count it as written).
  void DebugWroteMemory(std::uint32_t address, std::uint32_t size);

  // Calls a function of the image from where the last run stopped (say at
  // main, with the run-time start done), in thread mode. calls() and wire0()
  // then hold what this call did. Registers other than r0 to r3, sp, lr and
  // pc keep their values: set them through engine() to check that the
  // callee preserves them. After a call that did not return, the board is
  // left as that run ended.
  CallResult Call(const FunctionCall& call);

  const SymbolTable& symbols() const { return image_.symbols(); }
  const ImageLayout& layout() const { return image_.layout(); }
  // The engine, for tools that add hooks of their own (sim/profile.h).
  uc::Engine& engine() { return *engine_; }
  std::uint64_t instructions() const { return counter_.count(); }
  // Inside a code hook of another tool at pc: the instructions executed
  // before the one at pc.
  std::uint64_t InstructionsBefore(std::uint32_t pc) const { return counter_.InstructionsBefore(pc); }
  // Translated blocks decoded so far.
  std::size_t blocks_decoded() const { return blocks_.size(); }
  // Lowest stack pointer seen and how far below the stack top that is.
  std::uint32_t lowest_sp() const { return counter_.lowest_sp(); }
  std::uint32_t stack_top() const { return image_.stack_top(); }
  std::uint32_t StackHighWater() const { return counter_.StackHighWater(stack_top()); }
  // Simulated time since power-on, and the core clock's cycles.
  Time now() const { return clock_.Now(); }
  std::uint64_t cycles() const { return clock_.total_cycles(); }
  // UART0's line (sim/uart_line.h): what went on the wire and what the terminal received.
  const UartLine& line0() const { return devices_.line(); }
  const std::string& wire0() const { return devices_.line().wire0(); }
  const std::vector<std::uint64_t>& wire0_times() const { return devices_.line().wire0_times(); }
  const std::string& received0() const { return devices_.line().received0(); }
  const UartReceiver& terminal0() const { return devices_.line().terminal(); }
  const WireReport& wire_report() const { return devices_.line().report(); }
  const std::vector<trace::Call>& calls() const { return watched_.calls(); }
  std::uint64_t resets() const { return resets_; }
  // Instruction counts of writes into [begin, end) of SRAM, when asked with WatchWrites.
  void WatchWrites(std::uint32_t begin, std::uint32_t end);
  const std::vector<std::uint64_t>& watched_writes() const { return watched_writes_; }
  bool main_entered() const { return watched_.main_entered(); }

  CoreRegisters Registers() const;
  std::vector<std::uint8_t> ReadMemory(std::uint32_t address, std::uint32_t size) const;
  const SysCtl& sysctl() const { return devices_.sysctl(); }
  const core::Core& core() const { return core_; }
  const Gpio& gpio_a() const { return devices_.gpio_a(); }
  std::vector<UartReport> Uarts() const { return devices_.Uarts(); }
  const Uart& uart(unsigned index) const { return devices_.uart(index); }
  unsigned active_exception() const { return engine_->Reg(UC_ARM_REG_IPSR) & 0x1FFu; }
  // The faults raised since the last reset, in order (sim/fault_report.h).
  const FaultLog& faults() const { return faults_; }
  const Itm& itm() const { return private_bus_.itm(); }

 private:

  Time Now() const override { return clock_.Now(); }

  void InstallHooks();
  // The end of a run; under a debugger a park, a sleep or a lock-up halts instead.
  AfterStop End(Outcome outcome, std::uint32_t pc, const ModelStopped* stopped = nullptr);
  // Under a debugger, a parked, asleep or locked-up core stays so until the client interrupts it.
  AfterStop Stay(std::uint32_t pc);
  // One handler a kind of stop.
  AfterStop OnStop(const std::monostate&, std::uint32_t pc);
  AfterStop OnStop(const LimitStop&, std::uint32_t pc);
  AfterStop OnStop(const ResetStop&, std::uint32_t pc);
  AfterStop OnStop(const InjectStop& stop, std::uint32_t pc);
  AfterStop OnStop(const UntilStop&, std::uint32_t pc);
  AfterStop OnStop(const ParkStop&, std::uint32_t pc);
  AfterStop OnStop(const SystemResetStop&, std::uint32_t pc);
  AfterStop OnStop(const RehookStop&, std::uint32_t pc);
  AfterStop OnStop(const SleepStop& stop, std::uint32_t pc);
  AfterStop OnStop(const FailedExclusiveStop& stop, std::uint32_t pc);
  AfterStop OnStop(const ExceptionStop& stop, std::uint32_t pc);
  AfterStop OnStop(const ModelStopped& stop, std::uint32_t pc);
  AfterStop OnStop(const CallbackFailed& stop, std::uint32_t pc);
  AfterStop OnStop(const DebugStop& stop, std::uint32_t pc);
  AfterStop OnStop(const ExactRunStop& stop, std::uint32_t pc);
  AfterStop OnStop(const ExactDoneStop&, std::uint32_t pc);
  AfterStop OnStop(const SemihostingStop& stop, std::uint32_t pc);
  std::variant<Result, DebugHalt> RunLoop();
  std::variant<Result, DebugHalt> RunCore();
  void Instruction(std::uint32_t pc, std::uint32_t size, bool quiet = false);

  void BlockStart(std::uint32_t begin, std::uint32_t size);
  void SlowBlockStart(std::uint32_t begin, std::uint32_t size);
  const BlockInfo& PlanNewBlock(std::uint32_t begin, std::uint32_t size);
  bool NeedsExactRun(const BlockInfo& b);
  bool ThumbState() const;
  void UpdateLimits();
  bool WantExactMode() const;
  void HookedInstruction(std::uint32_t pc, std::uint32_t size);
  static void OnBlock(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
  static void OnHooked(void* user, std::uint32_t pc, std::uint32_t size);
  // A device access from a block that runs without hooks on its instructions.
  void DeviceAccess(std::uint32_t address, bool write);
  void RomTrap(std::uint32_t pc);
  void CoreException(std::uint32_t intno);
  // Where the engine is, for the meaning of its exceptions and errors.
  EnginePlace Place(std::uint32_t pc) const;
  // Runs f, turning what the devices and models throw into a stop of the engine.
  template <typename F>
  void Guard(F&& f);
  void RequestStop(PendingStop stop);
  void RequestFault(core::Fault fault, std::uint32_t pc, std::uint32_t address = 0);
  // What the board does around an access through the device windows.
  void Access(std::uint32_t address, bool write, const std::function<void()>& access) override;
  void Wrote(const WriteEffect& effect) override;
  bool Refused(const BusError& error) override;
  void AfterWindowWrite() override;


  void PowerOn();
  // False when the reset vector locks the core up.
  bool ResetCore();
  bool ResetWithDevices();
  void NoteEvent(std::string what);
  const InstructionFacts& FactsAt(std::uint32_t address) { return insns_.At(address).facts; }
  Result Finish(Outcome outcome, std::uint32_t pc, const ModelStopped* stopped = nullptr);
  void Trace(const std::string& line) const;

  CoreClock clock_{dev::sysctl::kPioscHz};  // first: the devices read the time as they are made
  Options options_;
  LoadedImage image_;

  std::unique_ptr<uc::Engine> engine_;
  std::vector<uc::Hook> hooks_;
  Peripherals devices_{*this, clock_, options_};
  Bus& bus_ = devices_.bus();
  BitBandAlias bit_band_{*engine_, devices_.bus()};
  EngineAccess core_access_;
  core::Core core_;
  DeviceInterrupts device_interrupts_{devices_, core_};
  PrivateBus private_bus_;  // the system space, DWT, ITM and TPIU on the bus
  FaultLog faults_;
  Semihosting semihosting_{options_.semihosting_io};
  DeviceWindows windows_{*engine_, bus_, bit_band_, core_, *this};
  InstructionCache insns_{image_.flash(), *engine_};
  BlockCache blocks_;
  BlockCounter counter_{*engine_, core_, clock_, blocks_, insns_};
  // The engine keeps an exclusive monitor of its own, which TakeException clears with the checks' one.
  CoreChecks checks_{*engine_, core_, core_access_, counter_};
  CodeHooks code_hooks_;
  ExactRun exact_{*engine_, code_hooks_, counter_};
  CcrTraps traps_{*engine_, core_, [this] { RequestFault(core::Fault::Unaligned, counter_.last_pc()); }};
  Timekeeper time_{clock_, counter_, devices_, device_interrupts_};
  Requests requests_;
  ExceptionHandOff hand_off_;
  IdleLoop idle_{{counter_, core_, clock_, requests_, devices_, time_, options_}};
  std::unique_ptr<check::Checker> rules_;  // the device rules, only under --check

  std::optional<std::uint32_t> block_stop_pc_;  // a stop asked for where a block starts, before it runs
  bool watching_writes_ = false;
  PendingStop stop_;
  std::atomic<bool> interrupted_{false};
  std::optional<std::uint32_t> fault_address_;
  bool fault_write_ = false;
  std::uint64_t resets_ = 0;

  std::vector<std::uint64_t> watched_writes_;

  WatchedCalls watched_{*engine_, counter_, image_, options_.record, options_.trace};

  DebugSession debug_;

};

}  // namespace sim
