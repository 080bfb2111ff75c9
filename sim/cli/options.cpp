#include "sim/cli/options.h"

#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <limits>

#include "sim/cli/exit_codes.h"
#include "sim/hex.h"
#include "sim/memory_map.h"
#include "tools/command_line.h"

namespace sim {

std::string ExitStatusHelp() {
  std::string text = "Exit status:\n";
  for (const ExitStatus& s : kExitStatuses) {
    char code[8];
    std::snprintf(code, sizeof code, "  %-3d ", s.code);
    text += code + std::string(s.meaning) + "\n";
  }
  return text;
}

std::string ParseInjection(const std::string& text, Injection& out) {
  const auto at = text.find('@');
  if (at == std::string::npos) return "expected KIND@N: nmi@N, systick@N, busfault@N or irqK@N";
  const std::string kind = text.substr(0, at);
  Injection inj{Injection::Kind::Nmi};
  const std::string when = text.substr(at + 1);
  if (when.find_first_of("munps") != std::string::npos && when.find('x') == std::string::npos) {
    const auto t = ParseTime(when);  // a time with its unit: 2.5ms, 1200us
    if (!t) return "time '" + when + "' is not a number with a unit such as 2.5ms or 1200us";
    inj.at = *t;
    inj.at_time = true;
  } else if (std::string why = cmdline::ParseNumber<std::uint64_t>(when, 0, UINT64_MAX, inj.at); !why.empty()) {
    return "instruction count " + why;
  }
  if (kind == "nmi") {
    inj.kind = Injection::Kind::Nmi;
  } else if (kind == "systick") {
    inj.kind = Injection::Kind::SysTick;
  } else if (kind == "busfault") {
    inj.kind = Injection::Kind::BusFault;
  } else if (kind.rfind("irq", 0) == 0) {
    inj.kind = Injection::Kind::Irq;
    if (std::string why = cmdline::ParseNumber<unsigned>(kind.substr(3), 0, exc::kIrqCount - 1, inj.irq); !why.empty())
      return "device interrupt " + why;
  } else {
    return "unknown kind '" + kind + "': expected nmi, systick, busfault or irqK";
  }
  out = inj;
  return {};
}

std::optional<ReceiverSettings> ParseLineSettings(const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos || comma == 0 || text.size() - comma != 4) return std::nullopt;
  ReceiverSettings s;
  std::uint32_t baud = 0;
  if (!cmdline::ParseNumber<std::uint32_t>(text.substr(0, comma), 1, kMaxBaud, baud).empty()) return std::nullopt;
  const char data = text[comma + 1], parity = text[comma + 2], stop = text[comma + 3];
  if (data < '5' || data > '8' || (parity != 'N' && parity != 'E' && parity != 'O') || (stop != '1' && stop != '2'))
    return std::nullopt;
  s.baud = baud;
  s.format = {static_cast<unsigned>(data - '0'), parity, static_cast<unsigned>(stop - '0')};
  return s;
}

std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv) {
  CLI::App app{"Runs a firmware image on the simulated board; UART0's wire bytes go to standard output."};
  app.footer(ExitStatusHelp());
  CommandLine cl;
  bool start_at_entry = false;
  std::string until;
  std::uint64_t reset_after = 0, max_instructions = Options{}.max_instructions;
  std::uint32_t seed = Options{}.sram_seed;
  std::vector<std::string> injections;
  std::string uart0 = "stdout", line = "115200,8N1";
  std::string vcd;
  std::string check;
  app.add_option("image", cl.image_path, "the ELF image")->required();
  app.add_flag("--report", cl.report, "after the run, report on standard error where it parked, instructions and "
                                      "cycles, simulated time, stack high-water, system clock and PLL, UART line "
                                      "settings, the wire's frames and busy share, and what the terminal received");
  app.add_flag("--trace", cl.trace, "platform calls and peripheral register writes on standard error, in order");
  auto* until_opt = app.add_option("--until", until, "stop at the symbol's first instruction and print the core "
                                                     "registers, CPACR and the image's static data "
                                                     "(__data_start to __data_end)");
  auto* reset_opt = app.add_option("--reset-after", reset_after, "reset core and peripherals after N instructions "
                                                                 "(SRAM keeps its contents)")
                        ->check(cmdline::Number<std::uint64_t>());
  app.add_flag("--start-at-entry", start_at_entry, "start at the ELF entry point with the stack pointer at the end "
                                                   "of SRAM, as a debugger does");
  app.add_option("--inject", injections, "KIND@N: make an exception pending after N instructions, or KIND@T at "
                                         "simulated time T (2.5ms, 1200us, 800ns); KIND is nmi, "
                                         "systick, busfault (an imprecise bus error) or irqK (device interrupt K). "
                                         "Injected interrupts become pending as on the device: the core takes them "
                                         "only when enabled (NVIC ISER for irqK), unmasked (PRIMASK, BASEPRI, "
                                         "FAULTMASK) and of a priority that preempts what runs")
      ->check(CLI::Validator(
          [](std::string& text) {
            Injection ignored{};
            const std::string why = ParseInjection(text, ignored);
            return why.empty() ? why : text + ": " + why;
          },
          "KIND@W"));
  auto* vcd_opt = app.add_option("--vcd", vcd, "write a waveform (Value Change Dump, 1 ns steps) of PA1 (U0TX), "
                                               "PA0, the system clock in Hz and UART0's transmit FIFO fill");
  app.add_option("--vcd-limit", cl.vcd_limit, "the waveform's size in bytes at which the run stops, the file "
                                             "ending at a whole time stamp, with exit 74 and a line (0: no limit)")
      ->capture_default_str()
      ->check(cmdline::Number<std::uint64_t>())
      ->needs(vcd_opt);
  app.add_option("--uart0", uart0, "where UART0's terminal output goes: stdout, pty (a pseudo-terminal, its path "
                                   "on standard error) or tcp:PORT (one client on 127.0.0.1, waited for before "
                                   "the run; port 0 picks one)")
      ->capture_default_str();
  app.add_option("--line", line, "the terminal's line settings, BAUD,DPS: it samples UART0's line at these and "
                                 "shows what it receives, garbage included")
      ->capture_default_str();
  app.add_flag("--realtime", cl.realtime, "pace simulated time to the wall clock, so the terminal sees the "
                                          "characters at the line's rate; a pty is first waited for, until a "
                                          "terminal opens it");
  auto* max_opt = app.add_option("--max-instructions", max_instructions,
                                 "stop after N instructions (under --gdb no limit unless given)")
      ->capture_default_str()
      ->check(cmdline::Number<std::uint64_t>());
  app.add_flag("--profile", cl.profile, "after the run, instructions per function on standard error: self, "
                                        "inclusive (callees counted apart) and calls, most inclusive first");
  app.add_option("--seed", seed, "seed of SRAM's power-on contents")
      ->capture_default_str()
      ->check(cmdline::Number<std::uint32_t>());
  auto* check_opt = app.add_flag("--check", check,
                                 "name each device rule the image breaks, the first time: one line on standard "
                                 "error with the rule, the pc as function+offset, the simulated time and the "
                                 "values (uninitialised SRAM read, stack beyond its section, character lost, line "
                                 "out of tolerance, peripheral clock gated, UART reconfigured while enabled, PLL "
                                 "before lock, reserved bits written, flash or ROM written); --check=all adds "
                                 "unaligned accesses as hints, --check=error (or all,error) exits 9 when a rule "
                                 "was broken")
                        ->option_text("[=all|error|all,error]");
  std::uint16_t gdb_port = 0;
  auto* gdb_opt = app.add_option("--gdb", gdb_port, "serve the GDB remote protocol on 127.0.0.1:PORT, the loopback "
                                                  "interface only (0: a free port); the core is held at reset until "
                                                  "a client attaches and continues")
                      ->option_text("PORT")
                      ->check(cmdline::Number<std::uint16_t>());

  if (const auto status = cmdline::Parse(app, argc, argv)) return *status;

  Options& options = cl.options;
  // Under a debugger the session lasts as long as the client wants it.
  options.max_instructions = *gdb_opt && !*max_opt ? std::numeric_limits<std::uint64_t>::max() : max_instructions;
  options.sram_seed = seed;
  options.start_at_entry = start_at_entry;
  if (*until_opt) options.until = until;
  if (*reset_opt) options.reset_after = reset_after;
  if (*gdb_opt) cl.gdb_port = gdb_port;
  if (*vcd_opt) cl.vcd_path = vcd;
  if (*check_opt) {
    options.check.enabled = true;
    std::size_t from = 0;
    while (check != "true" && from <= check.size()) {
      const std::size_t comma = std::min(check.find(',', from), check.size());
      const std::string word = check.substr(from, comma - from);
      if (word == "all") {
        options.check.hints = true;
      } else if (word == "error") {
        options.check.error = true;
      } else {
        std::cerr << "fwsim: --check=" << check << ": expected all, error or all,error\n";
        return kExitBadImageOrUsage;
      }
      from = comma + 1;
    }
  }
  if (const auto choice = ParseTerminal(uart0)) {
    cl.uart0 = *choice;
  } else {
    std::cerr << "fwsim: --uart0 " << uart0 << ": expected stdout, pty or tcp:PORT, PORT in [0, 65535] in decimal\n";
    return kExitBadImageOrUsage;
  }
  if (const auto settings = ParseLineSettings(line)) {
    options.terminal0 = *settings;
  } else {
    std::cerr << "fwsim: --line " << line << ": expected BAUD,DPS such as 115200,8N1, BAUD in [1, " << kMaxBaud
              << "] in decimal, D 5 to 8, P N, E or O, S 1 or 2\n";
    return kExitBadImageOrUsage;
  }
  for (const std::string& text : injections) {
    Injection inj{};
    ParseInjection(text, inj);  // checked while parsing
    options.inject.push_back(inj);
  }
  return cl;
}

}  // namespace sim

namespace sim {

std::string OverwritesInput(const CommandLine& cl) {
  struct stat image {};
  if (stat(cl.image_path.c_str(), &image) != 0) return {};  // the loader says why it cannot read it
  const auto same = [&](const struct stat& out) {
    return S_ISREG(out.st_mode) && out.st_dev == image.st_dev && out.st_ino == image.st_ino;
  };
  struct stat out {};
  if (cl.vcd_path && stat(cl.vcd_path->c_str(), &out) == 0 && same(out))
    return "--vcd " + *cl.vcd_path + " is the image " + cl.image_path + " itself: an output never overwrites an input";
  if (fstat(STDOUT_FILENO, &out) == 0 && same(out))
    return "standard output is the image " + cl.image_path + " itself: an output never overwrites an input";
  return {};
}

std::string NotCode(const Symbol& s) {
  const std::string what = "--until " + s.readable + ": " + Hex(s.address);
  if (s.object) return what + " is a data object, not code: the core never runs it";
  if (!s.function && (s.address & 1u) != 0) return what + " is an odd address: no instruction starts there";
  if (!kFlash.Contains(s.address) && !kSram.Contains(s.address) && !kRom.Contains(s.address))
    return what + " lies outside flash, SRAM and ROM: no code runs there";
  return {};
}

}  // namespace sim
