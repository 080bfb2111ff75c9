/*
 * Builds the text the front end prints about a run, reading the board and the Result without
 * changing either. Report puts the outcome and message on the first line and leaves the rest to
 * Details, which walks from the stop and its faults through clocks, UARTs and the wire to device
 * rules and events. For a run still going, ReportSoFar has Snapshot make a Result from the board's
 * present state and sends it down the same path. Faults decides whether a run has faults to
 * explain and gathers them. VerdictsWithoutSymbols and CoreDump stand apart and do not need a
 * Result.
 */
#include "sim/cli/report.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/thumb_disassembler.h"

namespace sim {
namespace {

// One call yields at most 255 characters: snprintf cuts the rest, a closing newline included. The
// arguments pass through unchecked, so each must match its conversion as in printf; hence the
// c_str() calls and the casts to unsigned long long for %llu.
std::string Format(const char* fmt, auto... args) {
  char text[256];
  std::snprintf(text, sizeof text, fmt, args...);
  return text;
}

// "1 byte", "57 bytes".
std::string Count(std::uint64_t n, const char* what) {
  // Only 1 is singular, so zero reads "0 bytes". The s goes on the end of the whole phrase, which
  // suits "framing error" but not an irregular plural.
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// Everything after the first line.
std::string Details(const Board& board, const Result& r) {
  std::string out;
  out += Format("  at %s (pc 0x%08x), %s\n", r.where.c_str(), r.pc, exc::Name(r.active_exception).c_str());
  // A run without faults adds nothing here; each line of a fault is set two spaces deeper than
  // FaultLines made it.
  if (const auto faults = Faults(board, r))
    for (const std::string& line : FaultLines(*faults)) out += "  " + line + "\n";
  out += Format("  instructions executed: %llu, %llu cycles\n", static_cast<unsigned long long>(r.instructions),
                static_cast<unsigned long long>(board.cycles()));
  out += "  simulated time at the stop: " + FormatTime(r.time) + "\n";
  out += Format("  stack high-water: %u bytes below 0x%08x (lowest sp 0x%08x)\n", board.StackHighWater(),
                board.stack_top(), board.lowest_sp());
  const SystemClock clock = board.sysctl().SysClock();
  out += Format("  system clock: %.3f MHz from the %s\n", clock.hz / 1e6, clock.Describe().c_str());
  const PllHistory& pll = board.sysctl().pll_history();
  if (pll.selected_at) {
    out += "  PLL selected at " + FormatTime(*pll.selected_at) + ", " +
           (pll.locked_when_selected ? "locked" : "NOT locked");
    // The lock time is the difference of two moments, so both must be known: powered at 1 ms and
    // locked at 3 ms reports 2 ms.
    if (pll.powered_at && pll.locked_at) out += " (locked " + FormatTime(*pll.locked_at - *pll.powered_at) + " after power-up)";
    out += "\n";
  }
  for (const UartReport& u : board.Uarts()) {
    if (!u.enabled) continue;
    out += Format("  UART%u: %u%c%u, %.1f baud from the %s (%.3f MHz)", u.index, u.line.data_bits, u.line.parity,
                  u.line.stop_bits, u.line.baud, u.line.ClockName().c_str(), u.line.clock_hz / 1e6);
    // A requested rate of 0 would divide by zero, so it is treated like an unknown one. With
    // 115200 requested and 115000 reached, the error is 100 * -200 / 115200, printed as "-0.17 %
    // from 115200".
    if (u.requested_baud && *u.requested_baud != 0) {
      const double error = 100.0 * (u.line.baud - *u.requested_baud) / *u.requested_baud;
      out += Format(", %+.2f %% from %u", error, *u.requested_baud);
    }
    out += "\n";
  }
  const WireReport& w = board.wire_report();
  out += Format("  UART0 wire: %llu frame%s on PA1", static_cast<unsigned long long>(w.frames), w.frames == 1 ? "" : "s");
  if (w.first_start && w.last_stop) {
    out += ", first start bit at " + FormatTime(*w.first_start) + ", last stop bit ends at " + FormatTime(*w.last_stop);
  }
  out += "\n";
  // Both shares are parts of the time up to w.end, so an end of 0 must be skipped. Busy for 8 ms
  // of 10 ms prints 80.00 %.
  if (w.end > 0) {
    out += Format("  of the %s to the idle line: wire busy %.2f %%, core running %.2f %%\n", FormatTime(w.end).c_str(),
                  100.0 * static_cast<double>(w.busy) / static_cast<double>(w.end),
                  100.0 * static_cast<double>(w.core_running) / static_cast<double>(w.end));
  }
  const UartReceiver& rx = board.terminal0();
  const ReceiverSettings& line = rx.settings();
  out += Format("  terminal at %u %u%c%u: ", line.baud, line.format.data_bits, line.format.parity,
                line.format.stop_bits) +
         Count(rx.bytes(), "byte") + ", " + Count(rx.framing_errors(), "framing error") + ", " +
         Count(rx.parity_errors(), "parity error") + ", " + Count(rx.breaks(), "break");
  // Entry 0 is read whether or not that UART is enabled, and at() throws if the list is empty.
  const LineSettings tx = board.Uarts().at(0).line;
  // This error is measured against the terminal's rate, not the requested one as above: it tells
  // how far sender and receiver disagree. Without a positive sending rate there is nothing to
  // compare.
  if (tx.baud > 0) {
    out += Format("; UART0 sends %u%c%u at %+.2f %% from its rate", tx.data_bits, tx.parity, tx.stop_bits,
                  100.0 * (tx.baud - line.baud) / line.baud);
  }
  out += "\n";
  // What the terminal typed, as UART0 received it (only when it received any).
  if (const ReceiveCounts& in = board.uart(0).received(); in.frames > 0)
    out += "  UART0 received on PA0: " + Count(in.frames, "frame") + ", " + Count(in.overruns, "overrun") + ", " +
           Count(in.framing_errors, "framing error") + ", " + Count(in.parity_errors, "parity error") + ", " +
           Count(in.breaks, "break") + "\n";
  // An empty list of findings means "none broken" only when the rules were checked; otherwise the
  // report stays silent about them.
  if (r.checks.checked) {
    out += r.checks.findings.empty() ? "  device rules: none broken\n"
                                     : "  device rules broken: " + std::to_string(r.checks.findings.size()) + "\n";
    for (const check::Finding& f : r.checks.findings) out += "    " + check::Format(f) + "\n";
  }
  if (!r.events.empty()) out += "  events:\n";
  for (const Event& e : r.events) {
    // An event without an instruction count was still waiting when the run ended, so its time is
    // not printed.
    out += e.at ? Format("    after %llu instructions, %s: ", static_cast<unsigned long long>(*e.at), FormatTime(e.time).c_str())
                : std::string("    never came, the run ended first: ");
    out += e.what + "\n";
  }
  return out;
}

// The instruction at pc as text: "ldr r1, [r0]"; "?" where it cannot be read.
std::string Disassemble(const Board& board, std::uint32_t pc) {
  // A Thumb instruction takes two or four bytes, so four are needed to be sure of a whole one. Any
  // pc outside these two ranges gets "?" before memory is read.
  if (!kFlash.Holds(pc, 4) && !kSram.Holds(pc, 4)) return "?";
  const std::vector<std::uint8_t> code = board.ReadMemory(pc, 4);
  const ThumbDisassembler disassembler;
  const cs_insn* insn = disassembler.Next(pc, code.data(), code.size());
  if (insn == nullptr) return "?";
  // Instructions without operands, such as "nop", get no trailing space.
  return std::string(insn->mnemonic) + (insn->op_str[0] != '\0' ? " " + std::string(insn->op_str) : "");
}

}  // namespace

// Parking in a handler counts only if it is a fault handler; an ordinary interrupt handler gives
// none. The status registers are read from the core at the time of the call and passed by
// position: CFSR, HFSR, MMFAR, BFAR. The two callbacks let Summarize name a pc and disassemble it.
std::optional<FaultSummary> Faults(const Board& board, const Result& r) {
  const bool faulted = r.outcome == Outcome::LockedUp ||
                       (r.outcome == Outcome::ParkedInHandler && IsFaultHandler(r.active_exception));
  if (!faulted) return std::nullopt;
  const core::Core& c = board.core();
  return Summarize(board.faults(), {c.cfsr(), c.hfsr(), c.mmfar(), c.bfar()},
                   [&board](std::uint32_t pc) { return board.symbols().Describe(pc); },
                   [&board](std::uint32_t pc) { return Disassemble(board, pc); });
}

std::string Report(const Board& board, const Result& r) {
  std::string out = "fwsim: " + Describe(r.outcome);
  if (!r.message.empty()) out += ": " + r.message;
  return out + "\n" + Details(board, r);
}

// Fields not set here, such as the message, events and checks, keep their defaults. The symbol is
// filled in only when the table has one at pc, while the description is set regardless.
Result Snapshot(const Board& board, Outcome outcome) {
  Result r;
  r.outcome = outcome;
  r.pc = board.Registers().pc;
  r.where = board.symbols().Describe(r.pc);
  if (const Symbol* s = board.symbols().At(r.pc)) r.symbol = s->readable;
  r.active_exception = board.active_exception();
  r.instructions = board.instructions();
  r.time = board.now();
  return r;
}

// Details looks at the outcome only through Faults, so this one keeps fault lines out even if the
// core is halted inside a fault handler.
std::string ReportSoFar(const Board& board) {
  return "fwsim: halted by the debugger\n" + Details(board, Snapshot(board, Outcome::KilledByDebugger));
}

std::vector<std::string> VerdictsWithoutSymbols(const SymbolTable& symbols, Asked asked) {
  std::vector<std::string> lines;
  // Returns an empty string when every name is found, which the callers test for. With both data
  // symbols absent it gives "no symbols __data_start and __data_end", with one absent "no symbol
  // __data_end".
  const auto missing = [&symbols](std::initializer_list<const char*> names) {
    std::string list;
    int count = 0;
    for (const char* name : names) {
      if (symbols.Find(name) != nullptr) continue;
      list += (count++ == 0 ? "" : " and ") + std::string(name);
    }
    return count == 0 ? list : (count == 1 ? "no symbol " : "no symbols ") + list;
  };
  // This check does not depend on the options, since the outcome is reported for any run; the
  // later ones apply only when their output was asked for.
  if (const std::string m = missing({kMainSymbol, kAbortSymbol}); !m.empty())
    lines.push_back(m + ": \"" + Describe(Outcome::ParkedAfterMain) + "\" cannot be told from \"" +
                    Describe(Outcome::ParkedElsewhere) + "\"");
  if (const std::string m = missing({kClockSet, kClockSourceSet}); asked.trace && !m.empty())
    lines.push_back(m + ": the trace cannot show those platform calls");
  if (const std::string m = missing({"__data_start", "__data_end"}); asked.until && !m.empty())
    lines.push_back(m + ": --until cannot show the static data");
  const bool functions = std::any_of(symbols.all().begin(), symbols.all().end(), [](const Symbol& s) { return s.function; });
  if (asked.profile && !functions) lines.push_back("no function symbols: the profile cannot name where instructions ran");
  return lines;
}

std::string CoreDump(const Board& board) {
  const CoreRegisters c = board.Registers();
  std::string out;
  // Rows of four end after r3, r7 and r11. That leaves r12 alone on an open row, which the newline
  // at the start of the next format closes.
  for (int i = 0; i < 13; ++i) out += Format("  r%-2d 0x%08x%s", i, c.r[i], i % 4 == 3 ? "\n" : "");
  out += Format("\n  sp  0x%08x  lr  0x%08x  pc  0x%08x  xpsr 0x%08x\n", c.sp, c.lr, c.pc, c.xpsr);
  out += Format("  CPACR 0x%08x\n", board.core().cpacr());
  const ImageLayout& layout = board.layout();
  if (!layout.data_size()) return out;  // the image does not say where its static data lies
  out += Format("  0x%08x:", *layout.data_start);
  const auto data = board.ReadMemory(*layout.data_start, *layout.data_size());
  // Sixteen bytes to a row: byte 0 follows the address, and bytes 16, 32 and so on begin a new
  // line without one. Twenty bytes give rows of 16 and 4.
  for (std::size_t i = 0; i < data.size(); ++i) out += Format("%s%02x", i % 16 == 0 && i ? "\n             " : " ", data[i]);
  return out + "\n";
}

}  // namespace sim
