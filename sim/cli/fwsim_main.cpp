// fwsim: runs a firmware image on the simulated board from reset.
// What UART0's terminal receives goes to standard output (or a pty or a tcp
// client), everything else to standard error.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "sim/board.h"
#include "sim/cli/exit_codes.h"
#include "sim/cli/itm_output.h"
#include "sim/cli/json_file.h"
#include "sim/cli/interruption.h"
#include "sim/cli/options.h"
#include "sim/cli/output_error.h"
#include "sim/cli/report.h"
#include "sim/cli/report_json.h"
#include "sim/cli/speedscope_writer.h"
#include "sim/cli/terminal.h"
#include "sim/cli/timeline_writer.h"
#include "sim/cli/typed_input.h"
#include "sim/cli/vcd_writer.h"
#include "sim/cli/waveform.h"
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

// Semihosting's console: standard input and output, flushed after each write.
sim::SemihostingIo ConsoleIo() {
  sim::SemihostingIo io;
  io.out = [](std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
      throw sim::OutputError(std::string("cannot write standard output: ") + std::strerror(errno));
  };
  io.err = [](std::string_view bytes) { std::cerr << bytes << std::flush; };
  io.in = [] { return std::fgetc(stdin); };
  io.note = [](const std::string& line) { std::cerr << "fwsim: " << line << '\n'; };
  return io;
}

void WriteJson(const std::string& path, const std::string& text) {
  sim::JsonFile file(path, "the JSON report");
  file.Put(text);
  file.Close();
}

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
    cl.uart0.wait_for_terminal = true;
    std::unique_ptr<sim::Terminal> terminal =
        sim::OpenTerminal(cl.uart0, [](const std::string& line) { std::cerr << line << std::endl; });
    std::optional<sim::Waveform> waveform;
    if (cl.vcd_path) waveform.emplace(*cl.vcd_path, cl.vcd_values, cl.vcd_limit);
    std::optional<Pacer> pacer;
    if (cl.realtime) pacer.emplace();
    // The keys of a live terminal (the pty, the tcp client, standard input)
    // go on the line at the simulated time they are read; paced, that is
    // their wall-clock time. While the core sleeps the poll waits a little.
    std::vector<int> keys;
    if (terminal->InputFd() >= 0) keys.push_back(terminal->InputFd());
    if (cl.stdin_input) keys.push_back(STDIN_FILENO);
    if (!keys.empty())
      cl.options.poll_input0 = [&](sim::Time now, bool idle, std::string& typed) {
        if (pacer) pacer->At(now);
        return sim::PollKeys(keys, idle && !pacer ? 1 : 0, typed);
      };
    sim::Time last_received = 0;
    cl.options.received0 = [&](const sim::ReceivedByte& b) {
      last_received = b.at;
      if (pacer) pacer->At(b.at);
      terminal->Write(&b.value, 1);
    };
    if (waveform) cl.options.signal = [&](const sim::Signal& s) { waveform->Change(s); };
    std::optional<sim::TimelineWriter> timeline;
    std::optional<sim::Profiler> profiler;
    if (cl.profile || cl.profile_path || cl.timeline_path) {
      cl.options.event = [&](const sim::RunEvent& e) {
        if (profiler && e.kind == sim::RunEvent::Kind::ExceptionEntry) profiler->ExceptionEntered();
        if (profiler && e.kind == sim::RunEvent::Kind::ExceptionReturn) profiler->ExceptionReturned();
        if (timeline) timeline->Event(e);
      };
    }
    std::optional<sim::ItmOutput> itm;
    if (cl.itm_path) {
      itm.emplace(*cl.itm_path);
      cl.options.itm = [&itm](const sim::ItmPacket& p) { itm->Write(p); };
    }
    if (cl.options.semihosting) cl.options.semihosting_io = ConsoleIo();
    if (cl.options.check.enabled)
      cl.options.check.found = [](const sim::check::Finding& f) { std::cerr << "fwsim: check: " << sim::check::Format(f) << std::endl; };
    cl.options.record = false;  // the bytes stream to the terminal; nothing grows with the run's length

    sim::Board board(image, cl.options);
    if (cl.profile || cl.profile_path || cl.timeline_path)
      profiler.emplace(board.engine(), image, [&board](std::uint32_t pc) { return board.InstructionsBefore(pc); });
    const auto notice = [](const std::string& option, const std::string& path) {
      return [option, path](const std::string& text) { std::cerr << "fwsim: " << option << ' ' << path << ": " << text << '\n'; };
    };
    std::optional<sim::SpeedscopeWriter> speedscope;
    if (cl.profile_path) {
      speedscope.emplace(
          *profiler, [&board] { return sim::SpeedscopeWriter::Counts{board.instructions(), board.cycles()}; },
          cl.profile_samples, notice("--profile-out", *cl.profile_path));
      profiler->Listen(*speedscope);
    }
    if (cl.timeline_path) {
      const sim::SystemClock clock = board.sysctl().SysClock();
      timeline.emplace(*cl.timeline_path, *profiler, [&board] { return board.now(); },
                       sim::TimelineWriter::Settings{cl.timeline_min_span, cl.timeline_events, clock.hz, clock.Describe()},
                       notice("--timeline", *cl.timeline_path));
      profiler->Listen(*timeline);
    }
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
    if (cl.profile) profiler->Print(std::cerr);
    if (speedscope) speedscope->Write(*cl.profile_path, std::filesystem::path(cl.image_path).filename().string());
    if (timeline) timeline->Finish(result.time);
    const int status = interrupted                                              ? sim::kExitBySignal + interruption->signal()
                       : cl.options.check.error && result.checks.Broken() ? sim::kExitRuleBroken
                                                                              : sim::ExitCode(result);
    if (cl.report_json) WriteJson(*cl.report_json, sim::ReportJson(board, result, status));
    return status;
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
