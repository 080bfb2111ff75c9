// fwsim: runs a firmware image on the simulated board from reset.
// UART0's wire bytes go to standard output, everything else to standard error.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>

#include "sim/board.h"
#include "sim/elf_image.h"
#include "sim/exit_code.h"
#include "sim/profile.h"
#include "sim/report.h"

namespace {

const char* kExitCodes =
    "Exit status:\n"
    "  0   parked in abort's loop after main returned\n"
    "  1   parked in an exception handler\n"
    "  2   locked up (a fault while HardFault or NMI was active)\n"
    "  3   instruction limit reached\n"
    "  4   stopped at the --until symbol\n"
    "  5   stopped: the image used something the board does not model\n"
    "  6   parked in thread mode, not after main returned\n"
    "  64  bad image or usage\n";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Runs a firmware image on the simulated board; UART0's wire bytes go to standard output."};
  app.footer(kExitCodes);
  std::string image_path;
  bool report = false, trace = false, start_at_entry = false, profile = false;
  std::string until;
  std::uint64_t reset_after = 0, max_instructions = sim::Options{}.max_instructions;
  std::uint32_t seed = sim::Options{}.sram_seed;
  std::vector<std::string> injections;
  app.add_option("image", image_path, "the ELF image")->required();
  app.add_flag("--report", report, "after the run, report on standard error where it parked, instructions, "
                                   "stack high-water, system clock and UART line settings");
  app.add_flag("--trace", trace, "platform calls and peripheral register writes on standard error, in order");
  auto* until_opt = app.add_option("--until", until, "stop at the symbol's first instruction and print the core "
                                                     "registers, CPACR and the 57 bytes at 0x20000400");
  auto* reset_opt = app.add_option("--reset-after", reset_after, "reset core and peripherals after N instructions "
                                                                 "(SRAM keeps its contents)");
  app.add_flag("--start-at-entry", start_at_entry, "start at the ELF entry point with the stack pointer at the end "
                                                   "of SRAM, as a debugger does");
  app.add_option("--inject", injections, "KIND@N: take an exception after N instructions; KIND is nmi, systick, "
                                         "busfault or irqK (device interrupt K)");
  app.add_option("--max-instructions", max_instructions, "stop after N instructions")->capture_default_str();
  app.add_flag("--profile", profile, "after the run, instructions per function on standard error: self, "
                                     "inclusive (callees counted apart) and calls, most inclusive first");
  app.add_option("--seed", seed, "seed of SRAM's power-on contents")->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return e.get_exit_code() == 0 ? status : sim::kExitBadImageOrUsage;
  }

  sim::Options options;
  options.max_instructions = max_instructions;
  options.sram_seed = seed;
  options.start_at_entry = start_at_entry;
  if (*until_opt) options.until = until;
  if (*reset_opt) options.reset_after = reset_after;
  for (const std::string& text : injections) {
    const auto inj = sim::ParseInjection(text);
    if (!inj) {
      std::cerr << "fwsim: --inject " << text << ": expected nmi@N, systick@N, busfault@N or irqK@N\n";
      return sim::kExitBadImageOrUsage;
    }
    options.inject.push_back(*inj);
  }
  if (trace) options.trace = [](const std::string& line) { std::cerr << line << '\n'; };
  options.wire0 = [](std::uint8_t c) { std::fputc(c, stdout); };

  try {
    const sim::ElfImage image = sim::ElfImage::Load(image_path);
    sim::Board board(image, options);
    std::optional<sim::Profiler> profiler;
    if (profile) profiler.emplace(board.engine(), image);
    const sim::Result result = board.Run();
    std::fflush(stdout);
    if (result.outcome == sim::Outcome::UntilReached) std::cerr << "fwsim: at " << result.where << '\n' << sim::CoreDump(board);
    if (report) {
      std::cerr << sim::Report(board, result);
    } else if (result.outcome == sim::Outcome::ModelStopped) {
      std::cerr << "fwsim: " << result.message << '\n';
    }
    if (profiler) profiler->Print(std::cerr);
    return sim::ExitCode(result.outcome);
  } catch (const sim::BadImage& e) {
    std::cerr << "fwsim: bad image: " << e.what() << '\n';
    return sim::kExitBadImageOrUsage;
  } catch (const std::exception& e) {
    std::cerr << "fwsim: " << e.what() << '\n';
    return sim::kExitBadImageOrUsage;
  }
}
