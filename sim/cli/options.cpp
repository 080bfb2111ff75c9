#include "sim/cli/options.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <iostream>

#include "sim/cli/exit_codes.h"

namespace sim {

std::string ExitStatusHelp() {
  std::string text = "Exit status:\n";
  for (const ExitStatus& s : kExitStatuses) {
    char line[128];
    std::snprintf(line, sizeof line, "  %-3d %s\n", s.code, s.meaning);
    text += line;
  }
  return text;
}

std::optional<Injection> ParseInjection(const std::string& text) {
  const auto at = text.find('@');
  if (at == std::string::npos || at + 1 >= text.size()) return std::nullopt;
  const std::string kind = text.substr(0, at);
  Injection inj{Injection::Kind::Nmi};
  try {
    std::size_t used = 0;
    const std::string when = text.substr(at + 1);
    if (when.find_first_of("munps") != std::string::npos && when.find('x') == std::string::npos) {
      const auto t = ParseTime(when);  // a time with its unit: 2.5ms, 1200us
      if (!t) return std::nullopt;
      inj.at = *t;
      inj.at_time = true;
    } else {
      if (!std::isdigit(static_cast<unsigned char>(when[0]))) return std::nullopt;
      inj.at = std::stoull(when, &used, 0);
      if (used != when.size()) return std::nullopt;
    }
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

std::optional<ReceiverSettings> ParseLineSettings(const std::string& text) {
  const auto comma = text.find(',');
  if (comma == std::string::npos || comma == 0 || text.size() - comma != 4) return std::nullopt;
  ReceiverSettings s;
  std::uint64_t baud = 0;
  for (char c : text.substr(0, comma)) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    baud = baud * 10 + static_cast<unsigned>(c - '0');
    if (baud > 100'000'000) return std::nullopt;
  }
  const char data = text[comma + 1], parity = text[comma + 2], stop = text[comma + 3];
  if (baud == 0 || data < '5' || data > '8' || (parity != 'N' && parity != 'E' && parity != 'O') ||
      (stop != '1' && stop != '2'))
    return std::nullopt;
  s.baud = static_cast<std::uint32_t>(baud);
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
  app.add_option("image", cl.image_path, "the ELF image")->required();
  app.add_flag("--report", cl.report, "after the run, report on standard error where it parked, instructions, "
                                      "stack high-water, system clock and UART line settings");
  app.add_flag("--trace", cl.trace, "platform calls and peripheral register writes on standard error, in order");
  auto* until_opt = app.add_option("--until", until, "stop at the symbol's first instruction and print the core "
                                                     "registers, CPACR and the image's static data "
                                                     "(__data_start to __data_end)");
  auto* reset_opt = app.add_option("--reset-after", reset_after, "reset core and peripherals after N instructions "
                                                                 "(SRAM keeps its contents)");
  app.add_flag("--start-at-entry", start_at_entry, "start at the ELF entry point with the stack pointer at the end "
                                                   "of SRAM, as a debugger does");
  app.add_option("--inject", injections, "KIND@N: make an exception pending after N instructions, or KIND@T at "
                                         "simulated time T (2.5ms, 1200us, 800ns); KIND is nmi, "
                                         "systick, busfault (an imprecise bus error) or irqK (device interrupt K). "
                                         "Injected interrupts become pending as on the device: the core takes them "
                                         "only when enabled (NVIC ISER for irqK), unmasked (PRIMASK, BASEPRI, "
                                         "FAULTMASK) and of a priority that preempts what runs");
  auto* vcd_opt = app.add_option("--vcd", vcd, "write a waveform (Value Change Dump, 1 ns steps) of PA1 (U0TX), "
                                               "PA0, the system clock in Hz and UART0's transmit FIFO fill");
  app.add_option("--uart0", uart0, "where UART0's terminal output goes: stdout, pty (a pseudo-terminal, its path "
                                   "on standard error) or tcp:PORT (one client on 127.0.0.1, waited for before "
                                   "the run; port 0 picks one)")
      ->capture_default_str();
  app.add_option("--line", line, "the terminal's line settings, BAUD,DPS: it samples UART0's line at these and "
                                 "shows what it receives, garbage included")
      ->capture_default_str();
  app.add_flag("--realtime", cl.realtime, "pace simulated time to the wall clock, so the terminal sees the "
                                          "characters at the line's rate");
  app.add_option("--max-instructions", max_instructions, "stop after N instructions")->capture_default_str();
  app.add_flag("--profile", cl.profile, "after the run, instructions per function on standard error: self, "
                                        "inclusive (callees counted apart) and calls, most inclusive first");
  app.add_option("--seed", seed, "seed of SRAM's power-on contents")->capture_default_str();
  std::uint16_t gdb_port = 0;
  auto* gdb_opt = app.add_option("--gdb", gdb_port, "serve the GDB remote protocol on 127.0.0.1:PORT, the loopback "
                                                  "interface only (0: a free port); the core is held at reset until "
                                                  "a client attaches and continues")
                      ->option_text("PORT");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return e.get_exit_code() == 0 ? status : kExitBadImageOrUsage;
  }

  Options& options = cl.options;
  options.max_instructions = max_instructions;
  options.sram_seed = seed;
  options.start_at_entry = start_at_entry;
  if (*until_opt) options.until = until;
  if (*reset_opt) options.reset_after = reset_after;
  if (*gdb_opt) cl.gdb_port = gdb_port;
  if (*vcd_opt) cl.vcd_path = vcd;
  if (const auto spec = ParseTerminal(uart0)) {
    cl.uart0 = *spec;
  } else {
    std::cerr << "fwsim: --uart0 " << uart0 << ": expected stdout, pty or tcp:PORT\n";
    return kExitBadImageOrUsage;
  }
  if (const auto settings = ParseLineSettings(line)) {
    options.terminal0 = *settings;
  } else {
    std::cerr << "fwsim: --line " << line << ": expected BAUD,DPS such as 115200,8N1\n";
    return kExitBadImageOrUsage;
  }
  for (const std::string& text : injections) {
    const auto inj = ParseInjection(text);
    if (!inj) {
      std::cerr << "fwsim: --inject " << text << ": expected nmi@W, systick@W, busfault@W or irqK@W, W an instruction count or a time such as 2.5ms\n";
      return kExitBadImageOrUsage;
    }
    options.inject.push_back(*inj);
  }
  return cl;
}

}  // namespace sim
