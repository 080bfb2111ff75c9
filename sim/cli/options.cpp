#include "sim/cli/options.h"

#include <CLI/CLI.hpp>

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

std::variant<CommandLine, int> ParseCommandLine(int argc, char** argv) {
  CLI::App app{"Runs a firmware image on the simulated board; UART0's wire bytes go to standard output."};
  app.footer(ExitStatusHelp());
  CommandLine cl;
  bool start_at_entry = false;
  std::string until;
  std::uint64_t reset_after = 0, max_instructions = Options{}.max_instructions;
  std::uint32_t seed = Options{}.sram_seed;
  std::vector<std::string> injections;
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
  app.add_option("--inject", injections, "KIND@N: make an exception pending after N instructions; KIND is nmi, "
                                         "systick, busfault (an imprecise bus error) or irqK (device interrupt K). "
                                         "Injected interrupts become pending as on the device: the core takes them "
                                         "only when enabled (NVIC ISER for irqK), unmasked (PRIMASK, BASEPRI, "
                                         "FAULTMASK) and of a priority that preempts what runs");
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
  for (const std::string& text : injections) {
    const auto inj = ParseInjection(text);
    if (!inj) {
      std::cerr << "fwsim: --inject " << text << ": expected nmi@N, systick@N, busfault@N or irqK@N\n";
      return kExitBadImageOrUsage;
    }
    options.inject.push_back(*inj);
  }
  return cl;
}

}  // namespace sim
