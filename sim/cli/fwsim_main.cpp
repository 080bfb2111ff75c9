// fwsim: runs a firmware image on the simulated board from reset.
// What UART0's terminal receives goes to standard output (or a pty or a tcp
// client), everything else to standard error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "sim/board.h"
#include "sim/cli/exit_codes.h"
#include "sim/cli/interruption.h"
#include "sim/cli/options.h"
#include "sim/cli/report.h"
#include "sim/cli/terminal.h"
#include "sim/cli/vcd_writer.h"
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
  const auto client = listener.Accept([](const std::string& peer) {
    std::cerr << "fwsim: refused a GDB client from " << peer << ": another is attached\n";
  });
  sim::gdb::BoardTarget target(board, [&board] { return sim::ReportSoFar(board); });
  sim::gdb::Session session(target, *client);
  const sim::gdb::SessionEnd end = session.Serve();
  if (end.how == sim::gdb::SessionEnd::How::Killed) return sim::Snapshot(board, sim::Outcome::KilledByDebugger);
  return *target.result();
}

// Holds simulated time back to the wall clock. Where the simulator has
// fallen behind (loading the image, a stretch it runs slower than the
// device) the wall clock's origin slips, so what follows keeps its pace
// instead of coming out in a burst.
class Pacer {
 public:
  void At(sim::Time t) {
    const auto since_origin = std::chrono::nanoseconds(t / sim::kNanosecond);
    const auto now = std::chrono::steady_clock::now();
    if (origin_ + since_origin < now) {
      origin_ = now - since_origin;
      return;
    }
    // In steps, so that a signal is not kept waiting by a long idle stretch.
    const auto until = origin_ + since_origin;
    while (std::chrono::steady_clock::now() < until && !sim::InterruptRequested())
      std::this_thread::sleep_until(std::min(until, std::chrono::steady_clock::now() + kStep));
  }

 private:
  static constexpr auto kStep = std::chrono::milliseconds(50);
  std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
};

// The VCD's variables and how the board's signals map onto them.
class Waveform {
 public:
  Waveform(const std::string& path, std::uint64_t limit) : vcd_(path, limit) {
    using L = sim::VcdWriter::Level;
    pa1_ = vcd_.AddWire("PA1", L::Floating);
    pa0_ = vcd_.AddWire("PA0", L::High);
    sysclk_ = vcd_.AddInteger("sysclk_hz", dev::sysctl::kPioscHz);
    fifo_ = vcd_.AddInteger("uart0_tx_fifo", 0);
    vcd_.Start();
  }
  void Change(const sim::Signal& s) {
    using K = sim::Signal::Kind;
    using L = sim::VcdWriter::Level;
    switch (s.kind) {
      case K::PA1:
      case K::PA0:
        vcd_.Change(s.at, s.kind == K::PA1 ? pa1_ : pa0_,
                    s.value == sim::Signal::kFloating ? L::Floating : s.value != 0 ? L::High : L::Low);
        break;
      case K::SystemClock: vcd_.Change(s.at, sysclk_, s.value); break;
      case K::Uart0Fifo: vcd_.Change(s.at, fifo_, s.value); break;
    }
  }
  void Finish(sim::Time end) { vcd_.Finish(end); }

 private:
  sim::VcdWriter vcd_;
  int pa1_ = 0, pa0_ = 0, sysclk_ = 0, fifo_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  sim::IgnoreBrokenPipes();
  auto parsed = sim::ParseCommandLine(argc, argv);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  sim::CommandLine& cl = std::get<sim::CommandLine>(parsed);
  if (cl.trace) cl.options.trace = [](const std::string& line) { std::cerr << line << '\n'; };
  if (const std::string why = sim::OverwritesInput(cl); !why.empty()) {
    std::cerr << "fwsim: " << why << '\n';
    return sim::kExitBadImageOrUsage;
  }
  // Under a debugger the client stops the run; a signal ends fwsim as before.
  std::optional<sim::Interruption> interruption;
  if (!cl.gdb_port) interruption.emplace();

  try {
    const sim::ElfImage image = sim::ElfImage::Load(cl.image_path);
    if (cl.options.until) {
      const sim::Symbol* until = image.Find(*cl.options.until);
      if (until == nullptr)
        throw sim::BadImage(cl.image_path + ": no symbol " + *cl.options.until + " to stop at (--until)");
      if (const std::string why = sim::NotCode(*until); !why.empty()) throw sim::BadImage(cl.image_path + ": " + why);
    }
    for (const std::string& line : sim::VerdictsWithoutSymbols(
             image.symbol_table(), {cl.trace, cl.profile, cl.options.until.has_value()}))
      std::cerr << "fwsim: warning: " << cl.image_path << ": " << line << '\n';
    cl.uart0.wait_for_terminal = cl.realtime;
    std::unique_ptr<sim::Terminal> terminal =
        sim::OpenTerminal(cl.uart0, [](const std::string& line) { std::cerr << line << std::endl; });
    std::optional<Waveform> waveform;
    if (cl.vcd_path) waveform.emplace(*cl.vcd_path, cl.vcd_limit);
    std::optional<Pacer> pacer;
    if (cl.realtime) pacer.emplace();
    sim::Time last_received = 0;
    cl.options.received0 = [&](const sim::ReceivedByte& b) {
      last_received = b.at;
      if (pacer) pacer->At(b.at);
      terminal->Write(&b.value, 1);
    };
    if (waveform) cl.options.signal = [&](const sim::Signal& s) { waveform->Change(s); };
    if (cl.options.check.enabled)
      cl.options.check.found = [](const sim::check::Finding& f) { std::cerr << "fwsim: check: " << sim::check::Format(f) << std::endl; };
    cl.options.record = false;  // the bytes stream to the terminal; nothing grows with the run's length

    sim::Board board(image, cl.options);
    std::optional<sim::Profiler> profiler;
    if (cl.profile)
    profiler.emplace(board.engine(), image, [&board](std::uint32_t pc) { return board.InstructionsBefore(pc); });
    std::optional<sim::Interruption::Attachment> attached;  // after the board: gone before it
    if (interruption) attached.emplace(*interruption, board);
    const sim::Result result = cl.gdb_port ? ServeGdb(board, *cl.gdb_port) : board.Run();
    attached.reset();
    const bool interrupted = result.outcome == sim::Outcome::Interrupted;
    if (pacer && !interrupted) pacer->At(board.now());
    // The waveform runs on until the terminal's last stop bit has passed.
    const sim::Time bit = sim::Periods(1, cl.options.terminal0.baud);
    if (waveform) waveform->Finish(std::max(board.now(), last_received + bit));
    terminal->Close();
    if (result.outcome == sim::Outcome::UntilReached) std::cerr << "fwsim: at " << result.where << '\n' << sim::CoreDump(board);
    if (interrupted) std::cerr << "fwsim: " << interruption->signal_name() << ": the run stopped at "
                               << result.where << '\n';
    if (cl.report) {
      std::cerr << sim::Report(board, result);
    } else if (result.outcome == sim::Outcome::ModelStopped) {
      std::cerr << "fwsim: " << result.message << '\n';
    }
    if (cl.options.until && result.outcome != sim::Outcome::UntilReached)
      std::cerr << "fwsim: --until " << *cl.options.until << " was never reached\n";
    if (profiler) profiler->Print(std::cerr);
    if (interrupted) return sim::kExitBySignal + interruption->signal();
    if (cl.options.check.error && result.checks.Broken()) return sim::kExitRuleBroken;
    return sim::ExitCode(result.outcome);
  } catch (const sim::OutputError& e) {
    std::cerr << "fwsim: " << e.what() << '\n';
    return sim::kExitOutputFailed;
  } catch (const sim::gdb::ListenError& e) {
    std::cerr << "fwsim: " << e.what() << '\n';
    return sim::kExitBadImageOrUsage;
  } catch (const sim::BadImage& e) {
    std::cerr << "fwsim: bad image: " << e.what() << '\n';
    return sim::kExitBadImageOrUsage;
  } catch (const sim::uc::StartError& e) {
    std::cerr << "fwsim: internal failure: " << e.what() << '\n';
    return sim::kExitInternalFailure;
  } catch (const sim::uc::Error& e) {
    std::cerr << "fwsim: internal failure: the emulator: " << e.what() << '\n';
    return sim::kExitInternalFailure;
  } catch (const std::bad_alloc&) {
    std::cerr << "fwsim: internal failure: out of memory\n";
    return sim::kExitInternalFailure;
  } catch (const std::logic_error& e) {
    std::cerr << "fwsim: internal failure: " << e.what() << '\n';
    return sim::kExitInternalFailure;
  } catch (const std::exception& e) {
    std::cerr << "fwsim: " << e.what() << '\n';
    return sim::kExitBadImageOrUsage;
  }
}
