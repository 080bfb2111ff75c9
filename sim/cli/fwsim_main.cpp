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
#include "sim/gdb/board_target.h"
#include "sim/gdb/session.h"
#include "sim/gdb/tcp_transport.h"
#include "sim/profile.h"

namespace {

// The run under one GDB client: the core held at reset until the client
// continues; how the run ended, or where the client killed it.
sim::Result ServeGdb(sim::Board& board, std::uint16_t port) {
  sim::gdb::LoopbackListener listener(port);
  std::cerr << "fwsim: GDB server on 127.0.0.1:" << listener.port()
            << " (loopback only), core held at reset; waiting for a client\n";
  const auto client = listener.Accept();
  sim::gdb::BoardTarget target(board, [&board] { return sim::ReportSoFar(board); });
  sim::gdb::Session session(target, *client);
  const sim::gdb::SessionEnd end = session.Serve();
  if (end.how == sim::gdb::SessionEnd::How::Killed) return sim::Snapshot(board, sim::Outcome::KilledByDebugger);
  return *target.result();
}

}  // namespace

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
    const sim::Result result = cl.gdb_port ? ServeGdb(board, *cl.gdb_port) : board.Run();
    std::fflush(stdout);
    if (result.outcome == sim::Outcome::UntilReached) std::cerr << "fwsim: at " << result.where << '\n' << sim::CoreDump(board);
    if (cl.report) {
      std::cerr << sim::Report(board, result);
    } else if (result.outcome == sim::Outcome::ModelStopped) {
      std::cerr << "fwsim: " << result.message << '\n';
    }
    if (profiler) profiler->Print(std::cerr);
    return sim::ExitCode(result.outcome);
  } catch (const sim::gdb::ListenError& e) {
    std::cerr << "fwsim: " << e.what() << '\n';
    return sim::kExitBadImageOrUsage;
  } catch (const sim::BadImage& e) {
    std::cerr << "fwsim: bad image: " << e.what() << '\n';
    return sim::kExitBadImageOrUsage;
  } catch (const std::exception& e) {
    std::cerr << "fwsim: " << e.what() << '\n';
    return sim::kExitBadImageOrUsage;
  }
}
