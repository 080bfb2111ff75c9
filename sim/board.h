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
#include "sim/block_cache.h"
#include "sim/bus.h"
#include "sim/core/core.h"
#include "sim/cycle_table.h"
#include "sim/devices/gpio.h"
#include "sim/devices/system_space.h"
#include "sim/devices/sysctl.h"
#include "sim/devices/uart.h"
#include "sim/elf_image.h"
#include "sim/engine_access.h"
#include "sim/exceptions.h"
#include "sim/instruction_facts.h"
#include "sim/memory_map.h"
#include "sim/model_stop.h"
#include "sim/time.h"
#include "sim/uart_receiver.h"
#include "sim/unicorn_engine.h"

namespace sim {

struct Injection {
  enum class Kind { Nmi, SysTick, Irq, BusFault } kind;
  unsigned irq = 0;      // for Irq: the device interrupt number
  std::uint64_t at = 0;  // pending from the boundary after instruction `at`
  bool at_time = false;  // `at` is a simulated time: pending from the first boundary at or after it
};

// A change of a signal a user would probe, for waveforms.
struct Signal {
  enum class Kind : std::uint8_t {
    PA1,          // UART0's transmit line when the pin is routed to it; floating before
    PA0,          // UART0's receive line, held high by the idle terminal
    SystemClock,  // the system clock in Hz
    Uart0Fifo,    // characters waiting in UART0's transmit FIFO
  };
  static constexpr std::uint32_t kFloating = 2;  // the value of an undriven pin
  Kind kind;
  Time at;
  std::uint32_t value;
};

// What UART0's line carried, and the core's share of the time.
struct WireReport {
  std::uint64_t frames = 0;        // frames put on PA1
  std::optional<Time> first_start;  // the first start bit's leading edge
  std::optional<Time> last_stop;    // the end of the last stop bit
  Time busy = 0;                   // time PA1 carried frames
  Time core_running = 0;           // time the core ran instructions, up to the stop
  Time end = 0;                    // when the line had gone idle after the run
};

struct Options {
  std::uint64_t max_instructions = 20'000'000;
  std::uint32_t sram_seed = 1;
  std::optional<std::string> until;       // symbol: stop at its first instruction
  std::optional<std::uint64_t> reset_after;
  // Every instruction through the per-instruction path, as a reference for
  // the counting per block (tests), at a fraction of the speed.
  bool every_instruction = false;
  bool start_at_entry = false;            // start at the ELF entry, as a debugger does
  std::uint32_t entry_sp = kSram.base + kSram.size;  // the stack pointer it leaves
  std::vector<Injection> inject;
  SysCtlTiming clock_timing;  // oscillator start-up and PLL lock
  ReceiverSettings terminal0;  // line settings of the terminal on UART0's line
  std::function<void(const std::string&)> trace;  // one line each: calls, register writes, events
  std::function<void(const ReceivedByte&)> received0;  // each byte UART0's terminal receives, in time order
  // Keep what the run put on the wire, received and called (wire0(),
  // wire0_times(), received0(), calls()) for a look after it. Off, the board
  // keeps none of it, so its memory stays bounded however long it runs; the
  // bytes then reach the caller through received0 only.
  bool record = true;
  std::function<void(const Signal&)> signal;           // every signal change, in time order
};

enum class Outcome {
  ParkedAfterMain,   // in abort's loop after main returned
  ParkedInHandler,   // in the loop of an exception handler
  ParkedElsewhere,   // a branch to itself in thread mode, not after main
  LockedUp,          // a fault while HardFault (or NMI) was active
  Asleep,            // wfi or wfe with nothing that can ever wake the core
  LimitReached,
  UntilReached,
  ModelStopped,      // the image used something the board does not model
  KilledByDebugger,  // a GDB client's kill: the run stops where it is
};
std::string Describe(Outcome outcome);

// A requested event (injection, reset) or a park the board ran on from to
// wait for one: when it happened, by the instruction count, and what it was.
struct Event {
  std::optional<std::uint64_t> at;  // empty: it never came, the run ended first
  Time time = 0;                    // the simulated time it came at
  std::string what;
};

struct Result {
  Outcome outcome = Outcome::LimitReached;
  std::vector<Event> events;        // in the order they happened, then those that never came
  std::string message;              // for ModelStopped
  std::optional<RomSlot> rom_slot;  // for ModelStopped by a ROM slot the board does not model
  std::uint32_t pc = 0;             // where the run ended
  std::string where;                // the symbol and offset at pc: "abort+0x2"
  std::string symbol;               // the symbol alone: "abort"
  unsigned active_exception = 0;
  std::uint64_t instructions = 0;
  Time time = 0;  // simulated time at the stop
};

struct CoreRegisters {
  std::uint32_t r[13] = {};
  std::uint32_t sp = 0, lr = 0, pc = 0, xpsr = 0;
};

// The line settings of a UART together with the rate the image asked for.
struct UartReport {
  unsigned index = 0;
  bool enabled = false;
  LineSettings line;
  std::optional<std::uint32_t> requested_baud;  // from the last ROM_UARTConfigSetExpClk
};

inline constexpr unsigned kUartCount = 3;

// What a debugger asks of a run besides its end (sim/gdb/board_target.h).
struct DebugRun {
  bool step = false;  // stop before the second instruction reached
  // Stop before an instruction at pc; never before the first one reached,
  // since a debugger resumes from a breakpoint.
  std::function<bool(std::uint32_t pc)> breakpoint;
  // The ranges [first, last] whose accesses `watch` sees; true halts the
  // core at the accessing instruction, which runs again on resume (the
  // accesses it made before are done, its register writes are not).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> watch_ranges;
  std::function<bool(std::uint32_t address, unsigned size, bool write)> watch;
  // Polled every kDebugPollInstructions; true stops the core.
  std::function<bool()> interrupted;
};
enum class DebugHalt { Stepped, Breakpoint, Watchpoint, Interrupted };
inline constexpr std::uint64_t kDebugPollInstructions = 1u << 16;

// A call of one function of the image, as a caller under the procedure call
// standard makes it: r0 to r3, the stack pointer (8-byte aligned, with any
// further arguments at it), and a return address at which the board stops.
struct FunctionCall {
  std::uint32_t address = 0;  // the function; the Thumb bit is ignored
  std::array<std::uint32_t, 4> args{};
  std::uint32_t sp = 0;
  std::uint64_t max_instructions = 100'000'000;  // of this call
};

struct CallResult {
  bool returned = false;  // it came back to the return address
  std::uint32_t r0 = 0;   // the result register as it ended
  Result run;             // how the run ended, for a call that did not return
};

// The functions the image calls directly (not through the ROM) that the
// board records as platform calls, and the symbols its verdicts rest on.
inline constexpr const char* kClockSet = "SysCtlClockSet";
inline constexpr const char* kClockSourceSet = "UARTClockSourceSet";
inline constexpr const char* kMainSymbol = "main";
inline constexpr const char* kAbortSymbol = "abort";

class Board : private Clock {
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
  // Replaces flash from address with bytes, as a probe's flash loader does.
  // Once a function of the image has other bytes, its symbols are dropped.
  bool ProgramFlash(std::uint32_t address, const std::vector<std::uint8_t>& bytes);
  // A debugger's access to a register of the peripherals or the system
  // control space: nullopt (or false) where the bus answers with an error,
  // which is not a fault of the core and does not stop the model.
  std::optional<std::uint32_t> DebugRead(std::uint32_t address, unsigned size);
  bool DebugWrite(std::uint32_t address, unsigned size, std::uint32_t value);

  // Calls a function of the image from where the last run stopped (say at
  // main, with the run-time start done), in thread mode. calls() and wire0()
  // then hold what this call did. Registers other than r0 to r3, sp, lr and
  // pc keep their values: set them through engine() to check that the
  // callee preserves them. After a call that did not return, the board is
  // left as that run ended.
  CallResult Call(const FunctionCall& call);

  const SymbolTable& symbols() const { return symbols_; }
  const ImageLayout& layout() const { return layout_; }
  // The engine, for tools that add hooks of their own (sim/profile.h).
  uc::Engine& engine() { return *engine_; }
  std::uint64_t instructions() const { return count_; }
  // Inside a code hook of another tool at pc: the instructions executed
  // before the one at pc.
  std::uint64_t InstructionsBefore(std::uint32_t pc) const;
  // Translated blocks decoded so far.
  std::size_t blocks_decoded() const { return blocks_.size(); }
  // Lowest stack pointer seen and how far below the stack top that is.
  std::uint32_t lowest_sp() const { return lowest_sp_; }
  std::uint32_t stack_top() const;
  std::uint32_t StackHighWater() const;
  // Simulated time since power-on, and the core clock's cycles.
  Time now() const { return clock_.Now(); }
  std::uint64_t cycles() const { return clock_.total_cycles(); }
  // The characters whose frames UART0 put on PA1 (kept with Options::record).
  const std::string& wire0() const { return wire0_; }
  // The instruction count at which UART0 took each character of wire0().
  const std::vector<std::uint64_t>& wire0_times() const { return wire0_times_; }
  // The bytes UART0's terminal received, and how it fared.
  const std::string& received0() const { return received0_; }
  const UartReceiver& terminal0() const { return receiver_; }
  const WireReport& wire_report() const { return wire_report_; }
  const std::vector<trace::Call>& calls() const { return calls_; }
  std::uint64_t resets() const { return resets_; }
  // Instruction counts of writes into [begin, end) of SRAM, when asked with WatchWrites.
  void WatchWrites(std::uint32_t begin, std::uint32_t end);
  const std::vector<std::uint64_t>& watched_writes() const { return watched_writes_; }
  bool main_entered() const { return main_entered_; }

  CoreRegisters Registers() const;
  std::vector<std::uint8_t> ReadMemory(std::uint32_t address, std::uint32_t size) const;
  const SysCtl& sysctl() const { return sysctl_; }
  const core::Core& core() const { return core_; }
  const Gpio& gpio_a() const { return gpio_; }
  std::vector<UartReport> Uarts() const;
  const Uart& uart(unsigned index) const { return uarts_.at(index); }
  unsigned active_exception() const { return engine_->Reg(UC_ARM_REG_IPSR) & 0x1FFu; }

 private:
  // What ends the engine's present run, and why; one at a time.
  struct LimitStop {};
  struct ResetStop {};
  struct InjectStop {
    std::size_t index;
  };
  struct UntilStop {};
  struct ParkStop {};
  struct SystemResetStop {};  // AIRCR.SYSRESETREQ
  struct RehookStop {};       // CCR.UNALIGN_TRP changed: the access hook comes or goes
  struct SleepStop {
    bool wfe;
    std::uint32_t next_pc;
  };
  // A store-exclusive after the monitor was cleared: it fails without
  // storing, `status` gets 1.
  struct FailedExclusiveStop {
    unsigned status;
    std::uint32_t next_pc;
  };
  // What the core model is to do at the stop: a fault of the instruction at
  // pc, an svc before pc, a load of the EXC_RETURN value pc into the PC, or
  // a pending exception due before pc.
  struct ExceptionStop {
    enum class Kind { Fault, Svc, Return, Due } kind;
    std::uint32_t pc = 0;
    core::Fault fault = core::Fault::UndefinedInstruction;
    std::uint32_t address = 0;  // BFAR/MMFAR for data faults
    std::uint8_t it_state = 0;  // of the faulting instruction, inside an IT block
  };
  struct ModelStopped {
    std::string message;
    std::optional<RomSlot> rom_slot;
  };
  struct CallbackFailed {
    std::exception_ptr error;
  };
  struct DebugStop {
    DebugHalt halt;
  };
  struct ExactRunStop {  // run the block at `begin` with every instruction hooked
    std::uint32_t begin, size;
  };
  struct ExactDoneStop {};  // that run reached the next block
  using PendingStop = std::variant<std::monostate, LimitStop, ResetStop, InjectStop, UntilStop, ParkStop,
                                   SystemResetStop, RehookStop, SleepStop, FailedExclusiveStop, ExceptionStop,
                                   ModelStopped, CallbackFailed, DebugStop, ExactRunStop, ExactDoneStop>;

  // A function of the image that the board watches for, when present.
  struct Landmarks {
    std::optional<std::uint32_t> main, until, clock_set, clock_source_set;
    std::optional<Region> abort;
  };

  Time Now() const override { return clock_.Now(); }

  void InstallHooks();
  std::variant<Result, DebugHalt> RunLoop();
  std::variant<Result, DebugHalt> RunCore();
  // The debugger's stop before the instruction at pc, if any.
  std::optional<DebugHalt> DebugCheck(std::uint32_t pc);
  void Instruction(std::uint32_t pc, std::uint32_t size, bool quiet = false);

  // Per block (sim/block_cache.h).
  void BlockStart(std::uint32_t begin, std::uint32_t size);
  bool FastBlockStart(std::uint32_t begin, std::uint32_t size);
  bool FastBlockEnter(std::uint32_t begin, std::uint32_t size);
  void ProbeItFlags(std::uint32_t index);
  void EnterItBlock(std::uint32_t index);
  void SlowBlockStart(std::uint32_t begin, std::uint32_t size);
  const BlockInfo& Decode(std::uint32_t begin, std::uint32_t size);
  void TimeBlock(std::uint32_t begin, std::uint32_t size);
  bool NeedsExactRun(const BlockInfo& b);
  bool ThumbState() const;
  bool AlignedAtStart(const BlockInfo& b) const;
  void UpdateLimits();
  bool WantExactMode() const;
  bool IsHooked(std::uint32_t pc) const { return kRom.Contains(pc) || hooked_.count(pc) != 0; }
  // Gives the instructions [first, last] a hook of their own (addresses of instructions).
  void HookInstructions(std::uint32_t first, std::uint32_t last);
  void HookedInstruction(std::uint32_t pc, std::uint32_t size);
  void EveryInstruction(std::uint32_t pc, std::uint32_t size);
  // Counts the plain instructions of the current block before index `end`
  // as run; the registers are those before instruction `registers_at`.
  void SettleTo(std::uint32_t end, std::uint32_t registers_at);
  void SettleTo(std::uint32_t end) { SettleTo(end, end); }
  std::uint64_t CyclesBefore(std::uint32_t pc);
  void ChargeRun(std::uint32_t first_pc, std::uint32_t last_pc, const InsnTiming& last_timing, std::uint32_t n,
                 std::uint64_t table_cycles);
  static void OnBlock(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
  // The instruction of the current block that made a data access, from the registers now.
  std::uint32_t LocateAccess(std::uint32_t address, bool write) const;
  // A device access from a block that runs without hooks on its instructions.
  void DeviceAccess(std::uint32_t address, bool write);
  std::uint32_t CoreRegister(int n) const;
  void RomTrap(std::uint32_t pc);
  void CoreException(std::uint32_t intno);
  // Runs f, turning what the devices and models throw into a stop of the engine.
  template <typename F>
  void Guarded(F&& f);
  void RequestStop(PendingStop stop);
  void RequestFault(core::Fault fault, std::uint32_t pc, std::uint32_t address = 0);
  std::uint8_t ItStateAt(std::uint32_t pc);
  bool WriteFault(std::uint32_t address, const std::string& why);
  // The core's checks before an instruction runs; false when it must not run.
  bool CoreChecks(std::uint32_t pc, const InstructionFacts& facts);
  void Apply(const WriteEffect& effect);

  // Time.
  void ChargeCycles(std::uint32_t pc, std::uint32_t size);
  const InsnTiming& TimingAt(std::uint32_t pc, std::uint32_t size);
  void AddCoreCycles(std::uint64_t n);
  void Pass(Time t);        // the core waits until `t`
  void ServiceDue();        // handles every event whose time has come
  void Sync();              // brings the devices' outputs to now and reschedules
  bool WaitForEvent();      // lets time pass to the next event; false when none will come
  void UpdateSystemClock();
  void PumpUart(unsigned i);
  void PinChanged();        // PA1's routing may have changed
  void SetPa1(Time at, std::uint32_t level);
  void Emit(Signal::Kind kind, Time at, std::uint32_t value);
  void DeliverReceived();
  void Drain();             // after the run: the UARTs finish what they hold

  void PowerOn();
  // False when the reset vector locks the core up.
  bool ResetCore();
  bool ResetWithDevices();
  // Hands the stop to the core model; false when the core locks up.
  bool TakeException(const ExceptionStop& stop);
  // Sleeps until a wake-up event; false when nothing can ever wake the core.
  bool Sleep(const SleepStop& stop);
  void MapBitBand();
  std::uint32_t BitBandRead(std::uint32_t alias);
  void BitBandWrite(std::uint32_t alias, std::uint32_t value);
  // A taken injection; nullopt when it stays pending.
  std::optional<Result> Inject(std::size_t index, std::uint32_t pc);
  void PendInjection(std::size_t index, std::uint32_t pc);
  std::optional<std::size_t> DueInjection() const;
  std::optional<std::size_t> NextInjectionAsleep();
  // Injections and the reset still to come.
  bool EventsPending() const;
  void Happened(std::string what);
  std::uint16_t FetchHalf(std::uint32_t address) const;
  // The classes of the instruction at `address` (even), decoded once per
  // address: valid until the next call.
  const InstructionFacts& FactsAt(std::uint32_t address) {
    const std::uint32_t i = (address - kFlash.base) / 2;
    if (i < flash_facts_.size() && flash_facts_[i].size != 0) return flash_facts_[i];
    return DecodeFactsAt(address);
  }
  const InstructionFacts& DecodeFactsAt(std::uint32_t address);
  std::uint32_t FlashWord(std::uint32_t address) const;
  Result Finish(Outcome outcome, std::uint32_t pc, const ModelStopped* stopped = nullptr);
  void Trace(const std::string& line) const;

  // What the per-block path touches on every block, together at the
  // front of the board.
  struct Previous {
    std::uint32_t pc = 0;
    InsnTiming timing;
  };
  CoreClock clock_{dev::sysctl::kPioscHz};
  std::optional<Previous> previous_;  // the instruction before, for its branch and IT block
  std::uint64_t count_ = 0;
  const BlockInfo* block_ = nullptr;  // the block the engine runs, counted up to cursor_
  // block_ is a fast one (BlockInfo::fast) that its start found free of
  // anything to watch, with sp_ known; only a device access, an exception
  // or the end of the run can change that before the next block starts.
  bool fast_ = false;
  const HotBlock* hot_ = nullptr;  // block_'s figures, while fast_
  std::uint32_t cursor_ = 0;
  std::optional<std::uint32_t> sp_;   // sp before the instruction at cursor_, when known
  std::uint64_t count_limit_ = 0;     // a block must not run past this count in one go
  std::uint64_t cycle_limit_ = 0;     // ... nor reach this total of cycles
  bool limits_dirty_ = true;
  bool needs_cycles_ = false;         // SysTick or the cycle counter counts, as of the limits
  std::uint32_t lowest_sp_ = 0xFFFFFFFF;
  std::uint32_t last_pc_ = 0;
  // main's return address while main runs, an odd address (no block
  // starts there) otherwise: the fast path's one compare.
  std::uint32_t main_return_watch_ = 1;

  Options options_;
  SymbolTable symbols_;
  std::uint32_t entry_ = 0;
  ImageLayout layout_;
  Landmarks landmarks_;
  std::vector<std::uint8_t> flash_;  // host copy of the read-only flash

  std::unique_ptr<uc::Engine> engine_;
  std::vector<uc::Hook> hooks_;
  SysCtl sysctl_;
  Gpio gpio_;
  std::array<Uart, kUartCount> uarts_;
  EngineAccess core_access_;
  core::Core core_;
  SystemSpace scs_space_, dwt_space_;
  Scheduler schedule_;
  ThumbDecoder decoder_;
  // A flash slot not decoded yet: no instruction has size 0.
  static constexpr InsnTiming kUndecoded{InsnClass::Single, 0};
  std::vector<InsnTiming> flash_timings_;  // by halfword of flash; kUndecoded until decoded
  InsnTiming scratch_timing_;
  InstructionDecoder facts_decoder_;
  std::vector<InstructionFacts> flash_facts_;  // by halfword of flash; size 0 until decoded
  // Code outside flash, which can change: an entry holds for the bits
  // (both halfwords at its address) it was decoded from.
  struct OtherFacts {
    std::uint32_t address = 1;  // odd: empty
    std::uint32_t bits = 0;
    InstructionFacts facts;
  };
  std::array<OtherFacts, 256> other_facts_{};
  std::array<std::uint32_t, 4> it_addresses_{};
  unsigned it_count_ = 0;              // addresses of the IT block's instructions, in it_addresses_
  Time waited_ = 0;                    // time the core waited without running instructions
  std::vector<TxEvent> tx_events_;
  UartReceiver receiver_;
  std::string received0_;
  WireReport wire_report_;
  std::optional<Time> frame_start_;    // of the frame on PA1
  std::uint32_t pa1_ = Signal::kFloating;
  bool pa1_routed_ = false;
  std::vector<bool> injected_;
  std::deque<std::uint64_t> uart0_taken_;  // instruction counts of the characters UART0 holds
  Bus bus_;
  std::array<std::optional<std::uint32_t>, kUartCount> requested_baud_;

  std::uint32_t last_counted_pc_ = 0;  // the instruction counted last, and the count after it
  std::uint64_t last_counted_at_ = 0;

  BlockCache blocks_;
  AccessDecoder access_decoder_;
  std::unordered_set<std::uint32_t> hooked_;  // instructions with a hook of their own (and all of ROM)
  std::vector<uc::Hook> instruction_hooks_;
  std::optional<uc::Hook> every_instruction_;  // while the board runs in exact mode or an exact run
  std::optional<ExactRunStop> exact_run_;     // the block of the exact run under way
  bool exact_entered_ = false;                // it has reached its block
  std::optional<std::pair<std::uint32_t, std::uint32_t>> exact_next_;  // the block it stopped at
  bool device_touched_ = false;
  std::optional<std::uint32_t> block_stop_pc_;  // a stop asked for where a block starts, before it runs               // a device was accessed during it
  std::vector<std::pair<std::uint32_t, std::uint32_t>> device_blocks_;  // blocks to hook whole, [begin, end)
  std::vector<std::pair<std::uint32_t, std::uint32_t>> forget_code_;    // translations to drop, [begin, end)
  void HookDeviceBlocks();
  void ForgetPendingCode();
  std::optional<std::uint32_t> last_hooked_;  // the index in block_ of the hooked instruction that ran last
  std::vector<std::uint8_t> skipped_;  // instructions of block_ whose IT condition failed
  bool div0_trap_ = false;             // CCR.DIV_0_TRP as the blocks were decoded: divisions hooked
  bool clear_blocks_ = false;          // decode every block again at the next run
  // Which of the body of the masked IT at `index` runs, from the flags N Z C V.
  void MaskItBody(std::uint32_t index, std::uint32_t flags);
  bool watching_writes_ = false;
  unsigned it_remaining_ = 0;  // instructions left in the current IT block
  struct ItOrigin {
    std::uint32_t pc = 0;     // the first instruction governed by state
    std::uint8_t state = 0;
  } it_origin_;
  bool special_written_ = false;  // the last instruction wrote PRIMASK, BASEPRI, ...
  bool fp_ran_ = false;           // the last instruction was an FP instruction
  // The local exclusive monitor was cleared (reset, exception entry or
  // return) after the last load-exclusive. The emulator keeps its own
  // monitor, which TakeException clears with it.
  bool monitor_cleared_ = true;
  std::optional<uc::Hook> unaligned_hook_;  // while CCR.UNALIGN_TRP is set
  PendingStop stop_;
  std::optional<std::uint32_t> fault_address_;
  // Parked with requested events still to come: the board runs on in the
  // park loop, as the device would, until the next one.
  bool waiting_in_park_ = false;
  std::vector<Event> events_;
  bool fault_write_ = false;
  bool reset_done_ = false;
  std::uint64_t resets_ = 0;

  std::string wire0_;
  std::vector<std::uint64_t> wire0_times_;
  std::vector<trace::Call> calls_;
  std::vector<std::uint64_t> watched_writes_;

  std::optional<std::uint32_t> main_return_;
  bool main_entered_ = false, main_returned_ = false;

  const DebugRun* debug_ = nullptr;  // during Run(debug)
  std::uint64_t debug_reached_ = 0;  // instructions reached in this Run(debug)
  std::uint64_t debug_poll_ = 0;
  bool image_replaced_ = false;  // a debugger wrote other code into flash
};

}  // namespace sim
