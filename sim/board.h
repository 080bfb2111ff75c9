// The board: the image's flash, SRAM, ROM and peripherals around the
// emulated Cortex-M4 core, and the exception entry the emulator lacks.
//
// A Board is powered on when it is made: SRAM gets seeded pseudo-random
// contents, the image is loaded by physical address and the core is reset.
// Run() then executes until the image parks, locks up, reaches a limit or a
// stop asked for in the options, and returns what happened. Every executed
// instruction passes one code hook, which counts it: that count is the
// board's time.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/call_trace.h"
#include "platform/device/registers.h"
#include "sim/elf_image.h"
#include "sim/gpio_model.h"
#include "sim/scs_model.h"
#include "sim/sysctl_model.h"
#include "sim/uart_model.h"
#include "sim/unicorn_engine.h"

namespace sim {

// Exception numbers of the core.
namespace exc {
inline constexpr unsigned kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5, kUsageFault = 6;
inline constexpr unsigned kSvcall = 11, kPendSv = 14, kSysTick = 15, kIrq0 = 16;
inline constexpr unsigned kIrqCount = dev::kInterruptCount;
std::string Name(unsigned number);  // "Thread mode" for 0
}  // namespace exc

struct Injection {
  enum class Kind { Nmi, SysTick, Irq, BusFault } kind;
  unsigned irq = 0;      // for Irq: the device interrupt number
  std::uint64_t at = 0;  // taken before the instruction that follows instruction `at`
};
// Parses "nmi@N", "systick@N", "busfault@N" or "irqK@N"; nullopt when malformed.
std::optional<Injection> ParseInjection(const std::string& text);

struct Options {
  std::uint64_t max_instructions = 20'000'000;
  std::uint32_t sram_seed = 1;
  std::optional<std::string> until;       // symbol: stop at its first instruction
  std::optional<std::uint64_t> reset_after;
  bool start_at_entry = false;            // start at the ELF entry, as a debugger does
  std::uint32_t entry_sp = dev::kSramBase + dev::kSramSize;  // the stack pointer it leaves
  std::vector<Injection> inject;
  std::function<void(const std::string&)> trace;  // one line each: calls, register writes, events
  std::function<void(std::uint8_t)> wire0;        // each byte UART0 puts on the wire
};

enum class Outcome {
  ParkedAfterMain,   // in abort's loop after main returned
  ParkedInHandler,   // in the loop of an exception handler
  ParkedElsewhere,   // a branch to itself in thread mode, not after main
  LockedUp,          // a fault while HardFault (or NMI) was active
  LimitReached,
  UntilReached,
  ModelStopped,      // the image used something the board does not model
};
std::string Describe(Outcome outcome);

struct Result {
  Outcome outcome = Outcome::LimitReached;
  std::string message;         // for ModelStopped
  std::uint32_t pc = 0;        // where the run ended
  std::string where;           // the symbol and offset at pc: "abort+0x2"
  std::string symbol;          // the symbol alone: "abort"
  unsigned active_exception = 0;
  std::uint64_t instructions = 0;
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

class Board {
 public:
  Board(const ElfImage& image, Options options);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  Result Run();

  const ElfImage& image() const { return image_; }
  // The engine, for tools that add hooks of their own (sim/profile.h).
  uc::Engine& engine() { return *engine_; }
  std::uint64_t instructions() const { return count_; }
  // Lowest stack pointer seen and how far below the stack top that is.
  std::uint32_t lowest_sp() const { return lowest_sp_; }
  std::uint32_t StackHighWater() const;
  const std::string& wire0() const { return wire0_; }
  // The instruction count at which each byte of wire0() went out.
  const std::vector<std::uint64_t>& wire0_times() const { return wire0_times_; }
  const std::vector<trace::Call>& calls() const { return calls_; }
  std::uint64_t resets() const { return resets_; }
  // Instruction counts of writes into [begin, end) of SRAM, when asked with WatchWrites.
  void WatchWrites(std::uint32_t begin, std::uint32_t end);
  const std::vector<std::uint64_t>& watched_writes() const { return watched_writes_; }
  bool main_entered() const { return main_entered_; }

  CoreRegisters Registers() const;
  std::vector<std::uint8_t> ReadMemory(std::uint32_t address, std::uint32_t size) const;
  const SysCtlModel& sysctl() const { return sysctl_; }
  const ScsModel& scs() const { return scs_; }
  const GpioModel& gpio_a() const { return gpio_; }
  std::vector<UartReport> Uarts() const;
  const UartModel& uart(unsigned index) const { return uarts_.at(index); }
  unsigned active_exception() const { return active_.empty() ? 0 : active_.back(); }

 private:
  enum class Stop { None, Limit, Reset, Inject, Until, Parked, Exception, Model, Lockup };

  // Callbacks from the engine.
  static void OnCode(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
  static void OnRomTrap(uc_engine*, std::uint64_t address, std::uint32_t size, void* self);
  static void OnInterrupt(uc_engine*, std::uint32_t intno, void* self);
  static bool OnInvalidMemory(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                              std::int64_t value, void* self);
  static std::uint64_t OnPeripheralRead(uc_engine*, std::uint64_t offset, unsigned size, void* self);
  static void OnPeripheralWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
  static std::uint64_t OnScsRead(uc_engine*, std::uint64_t offset, unsigned size, void* self);
  static void OnScsWrite(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self);
  static void OnWatchedWrite(uc_engine*, uc_mem_type, std::uint64_t, int, std::int64_t, void* self);

  void Instruction(std::uint32_t pc, std::uint32_t size);
  // Runs f, turning what the models throw into a stop of the engine.
  template <typename F>
  void Guarded(F&& f);
  void RequestStop(Stop stop);
  void RequestException(unsigned number, std::uint32_t return_address, const std::string& why);

  std::uint32_t ReadRegister(std::uint32_t address, unsigned size);
  void WriteRegister(std::uint32_t address, unsigned size, std::uint32_t value);
  bool PutOnWire(unsigned uart, std::uint8_t c);

  void PowerOn();
  void ResetCore();
  // False when the core locks up instead.
  bool TakeException(unsigned number, std::uint32_t return_address);
  std::uint16_t FetchHalf(std::uint32_t address) const;
  bool IsFpuInstruction(std::uint32_t pc, std::uint32_t size, unsigned* cp) const;
  Result Finish(Outcome outcome, std::uint32_t pc);
  void Trace(const std::string& line) const;
  std::uint32_t SymbolAddress(const std::string& name) const;

  const ElfImage& image_;
  Options options_;
  std::unique_ptr<uc::Engine> engine_;
  std::vector<uc::Hook> hooks_;
  std::vector<std::uint8_t> flash_;  // host copy of the read-only flash

  SysCtlModel sysctl_;
  GpioModel gpio_;
  std::vector<UartModel> uarts_;
  ScsModel scs_;
  std::vector<std::optional<std::uint32_t>> requested_baud_;

  std::uint64_t count_ = 0;
  std::uint32_t lowest_sp_ = 0xFFFFFFFF;
  std::uint32_t last_pc_ = 0;
  unsigned it_remaining_ = 0;  // instructions left in the current IT block
  std::vector<unsigned> active_;
  Stop stop_ = Stop::None;
  unsigned pending_exception_ = 0;
  std::uint32_t pending_return_ = 0;
  std::string stop_message_;
  std::exception_ptr callback_error_;
  std::optional<std::uint32_t> fault_address_;
  std::size_t next_injection_ = 0;
  bool reset_done_ = false;
  std::uint64_t resets_ = 0;

  std::string wire0_;
  std::vector<std::uint64_t> wire0_times_;
  std::vector<trace::Call> calls_;
  std::vector<std::uint64_t> watched_writes_;

  // Addresses the code hook watches; 1 (odd, never a pc) when absent.
  std::uint32_t main_ = 1, abort_ = 1, abort_end_ = 1, until_ = 1;
  std::uint32_t clock_set_ = 1, clock_source_set_ = 1;
  std::uint32_t main_return_ = 1;
  bool main_entered_ = false, main_returned_ = false;
};

}  // namespace sim
