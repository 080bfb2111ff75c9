// fwsim: runs a firmware image on the simulated board from reset.
// UART0's wire bytes go to standard output, everything else to standard error.

#include <cstdio>
#include <iostream>
#include <optional>

#include "sim/board.h"
#include "sim/cli/exit_codes.h"
#include "sim/cli/options.h"
#include "sim/cli/report.h"
#include "sim/elf_image.h"
#include "sim/profile.h"

int main(int argc, char** argv) {
  auto parsed = sim::ParseCommandLine(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  sim::CommandLine& cl = std::get<sim::CommandLine>(parsed);
  if (cl.trace) cl.options.trace = [](const std::string& line) { std::cerr << line << '\n'; };
  cl.options.wire0 = [](std::uint8_t c) { std::fputc(c, stdout); };

  try {
    const sim::ElfImage image = sim::ElfImage::Load(cl.image_path);
    sim::Board board(image, cl.options);
    std::optional<sim::Profiler> profiler;
    if (cl.profile) profiler.emplace(board.engine(), image);
    const sim::Result result = board.Run();
    std::fflush(stdout);
    if (result.outcome == sim::Outcome::UntilReached) std::cerr << "fwsim: at " << result.where << '\n' << sim::CoreDump(board);
    if (cl.report) {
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
