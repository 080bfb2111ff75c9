// What a run of the board is given and what it gives back: the options,
// the outcome and the result, the signals a waveform shows, what a debugger
// asks of a run, and a call of one function of the image (sim/board.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/devices/itm.h"
#include "sim/check/finding.h"
#include "sim/devices/sysctl.h"
#include "sim/devices/uart.h"
#include "sim/memory_map.h"
#include "sim/model_stop.h"
#include "sim/outcome.h"
#include "sim/semihosting.h"
#include "sim/time.h"
#include "sim/devices/uart_receiver.h"

namespace sim {

struct Injection {
  enum class Kind { Nmi, SysTick, Irq, BusFault } kind;
  unsigned irq = 0;      // for Irq: the device interrupt number
  std::uint64_t at = 0;  // pending from the boundary after instruction `at`
  bool at_time = false;  // `at` is a simulated time: pending from the first boundary at or after it
};

// Bytes a terminal sends, from a simulated time on; kWhenReady: from the
// moment UART0 first receives with PA0 routed to it.
struct TypedText {
  Time at = 0;
  std::string text;
};
inline constexpr Time kWhenReady = kNever;
inline constexpr Time kInputPoll = kMillisecond;

// A change of a signal a user would probe, for waveforms.
struct Signal {
  enum class Kind : std::uint8_t {
    PA1,          // UART0's transmit line when the pin is routed to it; floating before
    PA0,          // UART0's receive line, driven by the terminal (idle high)
    SystemClock,  // the system clock in Hz
    Uart0Fifo,    // characters waiting in UART0's transmit FIFO
    Uart0RxFifo,  // characters waiting in UART0's receive FIFO
  };
  static constexpr std::uint32_t kFloating = 2;  // the value of an undriven pin
  Kind kind;
  Time at;
  std::uint32_t value;
};

// Something the run did at a moment, for timelines: the core's exception
// entries and returns and its sleep, the system clock's changes and the
// PLL's lock, a frame on UART0's wire, and the events the report lists
// (resets, injections, parks).
struct RunEvent {
  enum class Kind : std::uint8_t {
    ExceptionEntry,   // value: the exception number now active
    ExceptionReturn,  // value: the exception returned from
    Asleep,
    Awake,
    Reset,        // core and peripherals (a requested reset, a system reset request)
    ClockChange,  // value: the system clock in Hz; what: its source
    PllLocked,    // at: the PLL powered up; end: locked
    Frame,        // at: the start bit's leading edge; end: the end of the stop bits; value: the character
    RomCall,      // a ROM function the board ran (its waits included) from at to end; what: its name
    Note,         // what: the report's line
  };
  Kind kind;
  Time at;
  Time end = 0;
  std::uint32_t value = 0;
  std::string what;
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
  std::function<void(const RunEvent&)> event;          // every event for a timeline, as it happens
  // bkpt 0xAB is a semihosting call served by the board (sim/semihosting.h);
  // without it, a bkpt does what it does with no debugger attached.
  bool semihosting = false;
  SemihostingIo semihosting_io;
  std::function<void(const ItmPacket&)> itm;  // each write to an enabled ITM stimulus port
  // What UART0's terminal types on PA0, framed at its line settings
  // (terminal0): each text from its time on, one frame after another.
  std::vector<TypedText> typed0;
  // A live terminal's keys, polled every kInputPoll of simulated time while
  // it is open: appends what was typed since; false once the terminal has
  // closed. `idle`: the core sleeps, so the poll may wait a little.
  std::function<bool(Time now, bool idle, std::string& typed)> poll_input0;
  check::Settings check;  // the device rules to watch (sim/check/); off, the run has no hook for them
};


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
  std::optional<ImageExit> image_exit;  // for Exited
  check::Record checks;  // the device rules the run broke, when asked to check
};

// fwsim's exit status for the run: the outcome's, or the image's own.
inline int ExitCode(const Result& r) {
  return r.outcome == Outcome::Exited && r.image_exit ? r.image_exit->status() : ExitCode(r.outcome);
}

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
// Why a run under a debugger halted. Parked and LockedUp: the image parked
// (a branch to itself or a sleep that nothing can end) or the core locked
// up, which ends a run without a debugger; the core stays so, and a resume
// goes on as the core would (spinning, asleep, locked up) until the
// debugger interrupts it.
enum class DebugHalt { Stepped, Breakpoint, Watchpoint, Interrupted, Parked, LockedUp };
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

}  // namespace sim
