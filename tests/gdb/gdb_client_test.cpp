// Stock gdb-multiarch against fwsim --gdb, as a developer uses it: scripted
// sessions run in batch mode, fwsim's standard output and exit status, and
// GDB's own output checked; and the server's error paths over a raw socket.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "sim/cli/exit_codes.h"
#include "sim/elf_image.h"
#include "sim/gdb/packet.h"
#include "tests/address_sanitizer.h"
#include "tests/gdb/child_process.h"
#include "tests/gdb/scripted_transport.h"

namespace {

using namespace std::chrono_literals;
using gdbtest::Child;
using gdbtest::ReadFile;

// The 57 bytes of a run.
const std::string kExpectedOutput = "First test 2-28-2020 23:59\r\nSecond test 3- 1-2020  0:00\r\n";
constexpr auto kDeadline = 60s;

std::string Scratch(const std::string& name) {
  const std::string dir = std::string(GDB_TEST_SCRATCH) + "/" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

// fwsim serving GDB on a port the system picks, and what it printed.
class Server {
 public:
  explicit Server(std::vector<std::string> args)
      : out_(Scratch("fwsim.out")), err_(Scratch("fwsim.err")), child_(Argv(std::move(args)), out_, err_) {
    const std::string marker = "127.0.0.1:";
    if (!gdbtest::WaitForText(err_, "waiting for a client", 20s)) return;
    const std::string err = ReadFile(err_);
    const auto at = err.find(marker);
    if (at != std::string::npos) port_ = static_cast<std::uint16_t>(std::stoul(err.substr(at + marker.size())));
  }
  std::uint16_t port() const { return port_; }
  std::optional<int> Wait() { return child_.Wait(kDeadline); }
  std::string out() const { return ReadFile(out_); }
  std::string err() const { return ReadFile(err_); }

 private:
  static std::vector<std::string> Argv(std::vector<std::string> args) {
    std::vector<std::string> argv{FWSIM, "--gdb", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
  std::string out_, err_;
  Child child_;
  std::uint16_t port_ = 0;
};

std::string Script(const std::string& name) { return std::string(GDB_SCRIPTS) + "/" + name; }

std::vector<std::string> Gdb(const std::string& elf, std::uint16_t port, const std::string& script) {
  return {"gdb-multiarch", "-batch", "-nx", elf, "-ex", "target remote 127.0.0.1:" + std::to_string(port),
          "-x", script};
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

TEST(GdbClient, ProductSessionBreaksWatchesStepsAndRunsToTheEnd) {
  Server server({"--report", "--profile", FW_IMAGE});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string out = Scratch("gdb.out");
  Child gdb(Gdb(FW_IMAGE, server.port(), Script("product_session.gdb")), out, out);
  EXPECT_EQ(gdb.Wait(kDeadline), 0);
  const std::string log = ReadFile(out);
  EXPECT_TRUE(Has(log, "CHECK reset pc 1 sp 1\n")) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("\nxpsr +0x[0-9a-f]?1000000 "))) << log;  // Thumb state
  for (const char* reg : {"\nr0 ", "\nr12 ", "\nsp ", "\nlr ", "\npc ", "\nxpsr ", "\nd15 ", "\ns31 ", "\nfpscr ",
                          "\nmsp ", "\npsp ", "\nprimask ", "\nbasepri ", "\nfaultmask ", "\ncontrol "})
    EXPECT_TRUE(Has(log, reg)) << reg;
  EXPECT_TRUE(Has(log, "CHECK fpscr 0\n")) << log;
  EXPECT_TRUE(Has(log, "CHECK main sp 0x20000400 cpacr 0xf00000\n")) << log;
  EXPECT_TRUE(Has(log, "New value = 1073790976\n")) << log;
  EXPECT_TRUE(Has(log, "CHECK watch g_ui32Base 0x4000c000 in: UARTStdioConfig(unsigned long, unsigned long, unsigned long) + ")) << log;
  EXPECT_TRUE(Has(log, "CHECK stepped into: __gmtime32 ")) << log;
  EXPECT_TRUE(Has(log, "Value returned is $1 = (fwtime::tm *) 0x20000400 ")) << log;
  EXPECT_TRUE(Has(log, "CHECK tm 59 59 23 28 1 50 2 58\n")) << log;
  EXPECT_TRUE(Has(log, "[Inferior 1 (Remote target) detached]")) << log;
  EXPECT_EQ(server.Wait(), sim::kExitParkedAfterMain);
  EXPECT_EQ(server.out(), kExpectedOutput);
  // The report and the profile of the run, as without GDB.
  const std::string err = server.err();
  EXPECT_TRUE(Has(err, "fwsim: parked after main returned\n  at abort")) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(" 2 +__gmtime32\n"))) << err;  // called twice
}

// What follows a CHECK marker up to the next one.
std::string Section(const std::string& log, const std::string& name) {
  const std::string marker = "CHECK " + name + "\n";
  const auto at = log.find(marker);
  if (at == std::string::npos) return "";
  const auto begin = at + marker.size();
  return log.substr(begin, log.find("CHECK ", begin) - begin);
}

TEST(GdbClient, ProductImageNamesTheZoneRecordAndUnwindsToMain) {
  Server server({FW_IMAGE});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string out = Scratch("gdb.out");
  Child gdb(Gdb(FW_IMAGE, server.port(), Script("symbols_session.gdb")), out, out);
  EXPECT_EQ(gdb.Wait(kDeadline), 0);
  const std::string log = ReadFile(out);
  // The record by its plain name, typed, as the run-time start filled it.
  EXPECT_EQ(Section(log, "tz"),
            "$1 = {daylight = -1, timezone = 21600, tzname = \"CST\", dstname = \"DST\"}\n$2 = \"CST\"\n")
      << log;
  // UARTwrite's callers, one frame each, up to main; past main, the run-time
  // start ends the chain without a complaint about the stack.
  const std::string frames = "#0  UARTwrite \\(.*\n#1  0x[0-9a-f]+ in UARTvprintf \\(.*\n"
                             "#2  0x[0-9a-f]+ in UARTprintf \\(\\) at [^\n]*uartstdio\\.cpp:[0-9]+\n"
                             "#3  0x[0-9a-f]+ in main \\(\\) at [^\n]*main\\.cpp:[0-9]+\n";
  const std::string bt = Section(log, "bt"), past_main = Section(log, "bt past main");
  EXPECT_TRUE(std::regex_match(bt, std::regex(frames))) << bt;
  EXPECT_TRUE(std::regex_match(past_main, std::regex(frames + "#4  0x[0-9a-f]+ in _c_int00_noargs \\(\\) [^\n]*\n")))
      << past_main;
  EXPECT_FALSE(Has(log, "Backtrace stopped")) << log;
  EXPECT_TRUE(Has(log, "[Inferior 1 (Remote target) detached]")) << log;
  EXPECT_EQ(server.Wait(), sim::kExitParkedAfterMain);
  EXPECT_EQ(server.out(), kExpectedOutput);
}

// The VS Code launch configurations (.vscode/launch.json, read when the build
// is configured): each names gdb-multiarch, the address the target fwsim-gdb
// serves, the product image and the task that starts the server, and the
// commands it has gdb run once connected take the session from fwsim's reset
// to main. From there one session detaches and one continues; either way the
// run ends as without a debugger. (In extended-remote mode gdb stays
// connected after the program exits, and fwsim, which ends with the run,
// leaves it a reset connection: so the Cortex-Debug form detaches.)
TEST(GdbClient, VsCodeLaunchConfigurationsReachMain) {
  struct Config {
    const char* type;
    std::string gdb, target, program, task;
    const char* connect;  // as the extension connects
    const char* end;      // the command that ends the session at main, and what gdb says to it
    const char* ended;
  };
  const Config configs[] = {
      {"cortex-debug", VSCODE_CORTEX_DEBUG_GDB, VSCODE_CORTEX_DEBUG_TARGET, VSCODE_CORTEX_DEBUG_PROGRAM,
       VSCODE_CORTEX_DEBUG_TASK, "target extended-remote", "detach", "[Inferior 1 (Remote target) detached]"},
      {"cppdbg", VSCODE_CPPDBG_GDB, VSCODE_CPPDBG_TARGET, VSCODE_CPPDBG_PROGRAM, VSCODE_CPPDBG_TASK, "target remote",
       "continue", "Program received signal SIGTRAP"},
  };
  // The task both name: the build's target fwsim-gdb, running in the background.
  EXPECT_EQ(std::string(VSCODE_TASK_COMMAND), "cmake --build --preset host --target fwsim-gdb");
  EXPECT_EQ(std::string(VSCODE_TASK_BACKGROUND), "ON");
  for (const Config& c : configs) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(c.gdb, "gdb-multiarch");
    EXPECT_EQ(c.target, "127.0.0.1:" FW_GDB_PORT);
    EXPECT_EQ(c.program, "${workspaceFolder}/build/host/image/fwcal.elf");
    EXPECT_EQ(c.task, "fwsim-gdb");
    Server server({FW_IMAGE});
    ASSERT_NE(server.port(), 0) << server.err();
    // The task's patterns (JavaScript regular expressions, as std::regex's
    // default grammar reads them) see the server ready on fwsim's line.
    const std::string ready = server.err().substr(0, server.err().find('\n'));
    EXPECT_TRUE(std::regex_search(ready, std::regex(VSCODE_TASK_BEGINS))) << ready;
    EXPECT_TRUE(std::regex_search(ready, std::regex(VSCODE_TASK_ENDS))) << ready;
    const std::string out = Scratch(std::string(c.type) + ".out");
    Child gdb({c.gdb, "-batch", "-nx", FW_IMAGE, "-ex",
               std::string(c.connect) + " 127.0.0.1:" + std::to_string(server.port()), "-x",
               std::string(VSCODE_SCRIPTS) + "/vscode_" + c.type + ".gdb", "-ex", "printf \"CHECK at \"", "-ex",
               "info symbol $pc", "-ex", c.end},
              out, out);
    EXPECT_EQ(gdb.Wait(kDeadline), 0);
    const std::string log = ReadFile(out);
    EXPECT_TRUE(Has(log, "Temporary breakpoint 1, main () at ")) << log;
    EXPECT_TRUE(Has(log, "CHECK at main in section .text\n")) << log;
    EXPECT_TRUE(Has(log, c.ended)) << log;
    EXPECT_EQ(server.Wait(), sim::kExitParkedAfterMain);
    EXPECT_EQ(server.out(), kExpectedOutput);
  }
}

TEST(GdbClient, LoadWritesAnotherImageIntoFlashAndResetRunsIt) {
  Server server({FW_IMAGE});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string out = Scratch("gdb.out"), fixture = std::string(FW_FIXTURES) + "/gated_uart.elf";
  Child gdb(Gdb(fixture, server.port(), Script("load_session.gdb")), out, out);
  EXPECT_EQ(gdb.Wait(kDeadline), 0);
  const std::string log = ReadFile(out);
  EXPECT_TRUE(Has(log, "Loading section .intvecs")) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("Section \\.text, range 0x[0-9a-f]+ -- 0x[0-9a-f]+: matched"))) << log;
  EXPECT_FALSE(Has(log, "MIS-MATCHED")) << log;
  EXPECT_TRUE(Has(log, "core and peripherals reset, SRAM kept; halted at the reset vector")) << log;
  EXPECT_TRUE(Has(log, "CHECK reset pc 1 sp 1 sram 0x5eed1234\n")) << log;
  EXPECT_TRUE(Has(log, "CHECK stopped in: (anonymous namespace)::FaultISR() in section .text")) << log;
  EXPECT_TRUE(Has(log, "[Inferior 1 (Remote target) detached]")) << log;
  EXPECT_EQ(server.Wait(), sim::kExitParkedInHandler);
  EXPECT_EQ(server.out(), "");  // the loaded image prints nothing
}

TEST(GdbClient, CtrlCInterruptsASpinningCore) {
  const std::string spin = std::string(FW_FIXTURES) + "/spin.elf";
  Server server({"--max-instructions", "100000000000", spin});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string out = Scratch("gdb.out");
  Child gdb(Gdb(spin, server.port(), Script("interrupt_session.gdb")), out, out);
  ASSERT_TRUE(gdbtest::WaitForText(out, "CHECK continuing", 20s)) << ReadFile(out);
  // The marker is out just before GDB sends the continue; give it time to.
  std::this_thread::sleep_for(1s);
  gdb.Signal(SIGINT);
  EXPECT_EQ(gdb.Wait(kDeadline), 0);
  const std::string log = ReadFile(out);
  EXPECT_TRUE(Has(log, "Program received signal SIGINT, Interrupt.")) << log;
  EXPECT_TRUE(Has(log, "CHECK interrupted in: FixtureMain + ")) << log;
  EXPECT_TRUE(Has(log, "[Inferior 1 (Remote target) killed]")) << log;
  EXPECT_EQ(server.Wait(), sim::kExitKilledByDebugger);
}

// ---- Parked, faulted, locked up: the target stays -----------------------------

TEST(GdbClient, AParkedImageStaysToBeInspectedAndSpinsOnUntilCtrlC) {
  Server server({"--report", FW_IMAGE});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string out = Scratch("gdb.out");
  Child gdb(Gdb(FW_IMAGE, server.port(), Script("park_session.gdb")), out, out);
  ASSERT_TRUE(gdbtest::WaitForText(out, "CHECK continuing", 20s)) << ReadFile(out);
  std::this_thread::sleep_for(1s);
  gdb.Signal(SIGINT);
  EXPECT_EQ(gdb.Wait(kDeadline), 0);
  const std::string log = ReadFile(out);
  EXPECT_TRUE(Has(log, "Program received signal SIGTRAP, Trace/breakpoint trap.\n0x0000027c in abort ()")) << log;
  EXPECT_TRUE(Has(log, "CHECK parked in: abort + 2 in section .text\n")) << log;
  // The report of the run so far: its real time, and the counts at the park.
  EXPECT_TRUE(Has(log, "simulated time at the stop: 4.99")) << log;
  EXPECT_TRUE(Has(log, "instructions executed: 15755, ")) << log;
  EXPECT_TRUE(Has(log, "Program received signal SIGINT, Interrupt.")) << log;
  EXPECT_TRUE(Has(log, "CHECK interrupted in: abort + 2 in section .text\n")) << log;
  EXPECT_EQ(server.Wait(), sim::kExitKilledByDebugger);
  EXPECT_EQ(server.out(), kExpectedOutput);
  // It spun on: past the instruction limit a run without GDB has.
  std::smatch m;
  const std::string err = server.err();
  ASSERT_TRUE(std::regex_search(err, m, std::regex("instructions executed: ([0-9]+)"))) << err;
  EXPECT_GT(std::stoull(m[1]), 20'000'000u) << err;
}

TEST(GdbClient, AFaultHaltsInItsHandlerWithTheFaultRegistersToRead) {
  const std::string out = Scratch("gdb.out"), fixture = std::string(FW_FIXTURES) + "/gated_uart.elf";
  Server faulting({fixture});
  ASSERT_NE(faulting.port(), 0) << faulting.err();
  Child session(Gdb(fixture, faulting.port(), Script("fault_session.gdb")), out, out);
  EXPECT_EQ(session.Wait(kDeadline), 0);
  const std::string log = ReadFile(out);
  EXPECT_TRUE(Has(log, "Program received signal SIGTRAP")) << log;
  EXPECT_TRUE(Has(log, "CHECK halted in: (anonymous namespace)::FaultISR() in section .text")) << log;
  // The UART's gated write: an imprecise bus error, escalated to HardFault.
  EXPECT_TRUE(Has(log, "CHECK CFSR 0x400 HFSR 0x40000000\n")) << log;
  EXPECT_TRUE(Has(log, "<signal handler called>")) << log;
  EXPECT_TRUE(Has(log, "FixtureMain")) << log;
  EXPECT_EQ(faulting.Wait(), sim::kExitParkedInHandler);
}

TEST(GdbClient, ALockUpIsAStopOfItsOwnAndTheCoreStaysLockedUp) {
  const std::string probe = std::string(FW_FIXTURES) + "/core/fault_in_hardfault.elf";
  Server server({probe});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string out = Scratch("gdb.out");
  Child gdb(Gdb(probe, server.port(), Script("lockup_session.gdb")), out, out);
  EXPECT_EQ(gdb.Wait(kDeadline), 0);
  const std::string log = ReadFile(out);
  EXPECT_TRUE(Has(log, "Program received signal SIGSEGV")) << log;
  EXPECT_TRUE(Has(log, "CHECK locked up at 0xfffffffe\n")) << log;
  EXPECT_TRUE(Has(log, "CHECK still at 0xfffffffe\n")) << log;
  EXPECT_EQ(server.Wait(), sim::kExitKilledByDebugger);
}

// Semihosting under a debugger is served by fwsim as without one: the
// console's bytes on fwsim's standard output, and SYS_EXIT ends the run
// with the image's status, which GDB is told as the inferior's exit code.
TEST(GdbClient, SemihostingCallsAreServedAndTheExitReachesGdb) {
  const std::string fixture = std::string(FW_FIXTURES) + "/semihosting_hello.elf", out = Scratch("gdb.out");
  Server server({"--semihosting", fixture});
  ASSERT_NE(server.port(), 0) << server.err();
  Child gdb(Gdb(fixture, server.port(), Script("continue_session.gdb")), out, out);
  EXPECT_EQ(gdb.Wait(kDeadline), 0);
  EXPECT_TRUE(Has(ReadFile(out), "exited with code 03]")) << ReadFile(out);
  EXPECT_EQ(server.Wait(), 3);
  EXPECT_EQ(server.out().rfind("hello from semihosting\n", 0), 0u) << server.out();
}

// Watchpoints of each kind that trigger, on a word of the calendar's record
// and on the console's base address, leave the run as it is without GDB:
// the report (counts, cycles, times, stack, line) and the profile.
TEST(GdbClient, WatchpointsLeaveTheCountsAndTheProfileAsWithoutThem) {
  const std::string plain_out = Scratch("plain.out"), plain_err = Scratch("plain.err");
  Child plain({FWSIM, "--report", "--profile", FW_IMAGE}, plain_out, plain_err);
  ASSERT_EQ(plain.Wait(kDeadline), sim::kExitParkedAfterMain);
  const auto report = [](const std::string& err) { return err.substr(err.find("fwsim: parked")); };
  const std::string expected = report(ReadFile(plain_err));
  for (const char* kind : {"watch", "rwatch", "awatch"}) {
    for (const char* what : {"*(int *) 0x20000400", "g_ui32Base"}) {
      const std::string watch = std::string(kind) + " " + what;
      SCOPED_TRACE(watch);
      Server server({"--report", "--profile", FW_IMAGE});
      ASSERT_NE(server.port(), 0) << server.err();
      const std::string out = Scratch("gdb.out");
      Child gdb({"gdb-multiarch", "-batch", "-nx", FW_IMAGE, "-ex", "target remote 127.0.0.1:" + std::to_string(server.port()),
                 "-ex", "break main", "-ex", "continue", "-ex", "delete", "-ex", watch, "-x", Script("to_park.gdb")},
                out, out);
      EXPECT_EQ(gdb.Wait(kDeadline), 0);
      const std::string log = ReadFile(out);
      EXPECT_TRUE(Has(log, "atchpoint 2: ")) << log;
      EXPECT_TRUE(Has(log, "alue = ")) << log;  // it triggered: "Value = " or "New value = "
      EXPECT_EQ(server.Wait(), sim::kExitParkedAfterMain);
      EXPECT_EQ(report(server.err()), expected);
    }
  }
}

TEST(GdbClient, ResetHaltShowsTheResetStateAndContinueStopsAtMainAgain) {
  Server server({FW_IMAGE});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string out = Scratch("gdb.out");
  Child gdb(Gdb(FW_IMAGE, server.port(), Script("reset_session.gdb")), out, out);
  EXPECT_EQ(gdb.Wait(kDeadline), 0);
  const std::string log = ReadFile(out);
  EXPECT_TRUE(Has(log, "core and peripherals reset, SRAM kept; halted at the reset vector, pc 0x")) << log;
  EXPECT_TRUE(Has(log, "CHECK reset pc 1 sp 1\n")) << log;
  EXPECT_TRUE(Has(log, "CHECK at: => 0x")) << log;
  EXPECT_TRUE(Has(log, " <ResetISR()>:")) << log;
  EXPECT_TRUE(Has(log, "CHECK main again at: main in section .text\n")) << log;
  EXPECT_TRUE(Has(log, "CHECK main from a stale pc at: main in section .text\n")) << log;
  EXPECT_TRUE(Has(log, "[Inferior 1 (Remote target) detached]")) << log;
  EXPECT_EQ(server.Wait(), sim::kExitParkedAfterMain);
  EXPECT_EQ(server.out(), kExpectedOutput);  // the runs before the last stop at main, before printing
}

TEST(GdbClient, MonitorResetRunsTheCoreAndHaltStopsIt) {
  const std::string spin = std::string(FW_FIXTURES) + "/spin.elf";
  Server server({"--max-instructions", "100000000000", spin});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string out = Scratch("gdb.out");
  Child gdb(Gdb(spin, server.port(), Script("halt_session.gdb")), out, out);
  EXPECT_EQ(gdb.Wait(kDeadline), 0);
  const std::string log = ReadFile(out);
  EXPECT_TRUE(Has(log, "the core is halted already, at pc 0x")) << log;
  EXPECT_TRUE(Has(log, "running from the reset vector until \"monitor halt\"\n")) << log;
  EXPECT_TRUE(Has(log, "\nhalted at pc 0x")) << log;
  EXPECT_TRUE(Has(log, "CHECK halted in: FixtureMain + ")) << log;
  EXPECT_TRUE(Has(log, "CHECK held at reset 1\n")) << log;
  EXPECT_EQ(server.Wait(), sim::kExitKilledByDebugger);
}

TEST(GdbClient, ComparatorsRefuseTheSeventhBreakpointAndTheFifthWatchpoint) {
  Server server({FW_IMAGE});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string out = Scratch("gdb.out");
  Child gdb(Gdb(FW_IMAGE, server.port(), Script("comparators_session.gdb")), out, out);
  EXPECT_EQ(gdb.Wait(kDeadline), 0);
  const std::string log = ReadFile(out);
  EXPECT_TRUE(Has(log, "Cannot insert hardware breakpoint 1.\nCould not insert hardware breakpoints:")) << log;
  EXPECT_TRUE(Has(log, "CHECK six stop in: ConfigureUART() in section .text\n")) << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("Could not insert hardware watchpoint [0-9]+\\.\nCould not insert hardware breakpoints:")))
      << log;
  EXPECT_EQ(Count(log, "CHECK refused: "), 2u) << log;
  EXPECT_TRUE(Has(log, "CHECK four stop with g_ui32Base 0x4000c000\n")) << log;
  EXPECT_TRUE(Has(log, "[Inferior 1 (Remote target) detached]")) << log;
  EXPECT_EQ(server.Wait(), sim::kExitParkedAfterMain);
}

TEST(GdbClient, ReadsTheCycleCounterAndTheBitBandAliases) {
  Server server({FW_IMAGE});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string out = Scratch("gdb.out");
  Child gdb(Gdb(FW_IMAGE, server.port(), Script("debug_access_session.gdb")), out, out);
  EXPECT_EQ(gdb.Wait(kDeadline), 0);
  const std::string log = ReadFile(out);
  EXPECT_FALSE(Has(log, "Cannot access memory")) << log;
  EXPECT_TRUE(Has(log, "CHECK RCC bits 0 1 4: 1 0 1\n")) << log;
  EXPECT_TRUE(Has(log, "CHECK SRAM bits 0 1 31: 1 0 1\n")) << log;
  EXPECT_TRUE(Has(log, "CHECK set through the alias 0x80000003\n")) << log;
  EXPECT_TRUE(Has(log, "CHECK cycle counter off 0\n")) << log;
  EXPECT_TRUE(Has(log, "CHECK cycles counted 1\n")) << log;
  EXPECT_EQ(server.Wait(), sim::kExitKilledByDebugger);
}

TEST(GdbClient, ASecondClientIsToldAndTheFirstGoesOn) {
  Server server({FW_IMAGE});
  ASSERT_NE(server.port(), 0) << server.err();
  const std::string first = Scratch("first.out"), second = Scratch("second.out"), done = Scratch("second.done");
  std::filesystem::remove(done);
  // The first stays attached until the second is done (a minute at most).
  Child one({"gdb-multiarch", "-batch", "-nx", FW_IMAGE, "-ex", "target remote 127.0.0.1:" + std::to_string(server.port()),
             "-ex", "echo CHECK attached\\n", "-ex",
             "shell for i in $(seq 600); do [ -e " + done + " ] && break; sleep 0.1; done", "-ex", "continue"},
            first, first);
  ASSERT_TRUE(gdbtest::WaitForText(first, "CHECK attached", 20s)) << ReadFile(first);
  Child two({"gdb-multiarch", "-batch", "-nx", FW_IMAGE, "-ex", "target remote 127.0.0.1:" + std::to_string(server.port())},
            second, second);
  two.Wait(kDeadline);
  std::ofstream{done};
  EXPECT_TRUE(Has(ReadFile(second), "Remote failure reply: E.another GDB client is attached to fwsim; one at a time\n"))
      << ReadFile(second);
  EXPECT_EQ(one.Wait(kDeadline), 0);
  EXPECT_TRUE(Has(ReadFile(first), "[Inferior 1 (Remote target) detached]")) << ReadFile(first);
  EXPECT_EQ(server.Wait(), sim::kExitParkedAfterMain);
  EXPECT_EQ(server.out(), kExpectedOutput);
  const std::string err = server.err();
  EXPECT_TRUE(std::regex_search(err, std::regex("\nfwsim: refused a GDB client from 127\\.0\\.0\\.1:[0-9]+: another is attached\n")))
      << err;
}

// ---- Memory ----------------------------------------------------------------------

struct LimitedRun {
  int status = -1;         // exit status, -1 when it did not exit
  long peak_resident = 0;  // KiB
  std::string gdb_log;
};

// fwsim on the image with its address space limited to `limit` bytes: alone,
// or under --gdb with GDB doing one continue to the end.
LimitedRun RunUnderLimit(rlim_t limit, bool gdb) {
  const std::string err = Scratch("fwsim.err"), log = Scratch("gdb.out");
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const rlimit r{limit, limit};
    const int null = ::open("/dev/null", O_RDWR);
    if (::setrlimit(RLIMIT_AS, &r) != 0 || ::dup2(null, 0) < 0 || ::dup2(null, 1) < 0 || ::dup2(err_fd, 2) < 0) _exit(127);
    if (gdb) ::execl(FWSIM, FWSIM, "--gdb", "0", FW_IMAGE, static_cast<char*>(nullptr));
    else ::execl(FWSIM, FWSIM, FW_IMAGE, static_cast<char*>(nullptr));
    _exit(127);
  }
  ::close(err_fd);
  LimitedRun run;
  if (pid < 0) return run;
  if (gdb && gdbtest::WaitForText(err, "waiting for a client", 20s)) {
    const std::string text = ReadFile(err);
    const auto port = std::stoul(text.substr(text.find("127.0.0.1:") + 10));
    Child client(Gdb(FW_IMAGE, static_cast<std::uint16_t>(port), Script("continue_session.gdb")), log, log);
    client.Wait(kDeadline);
    run.gdb_log = ReadFile(log);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.peak_resident = usage.ru_maxrss;
  return run;
}

TEST(GdbMemory, ASessionStaysWithinTheAddressSpaceAndResidentMemoryOfARunWithoutIt) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; the normal build holds the bound";
  constexpr rlim_t kMiB = rlim_t{1} << 20;
  // The smallest limit, to the MiB, under which the run without GDB reaches its end.
  rlim_t low = 16 * kMiB, high = 16384 * kMiB;
  ASSERT_EQ(RunUnderLimit(high, false).status, sim::kExitParkedAfterMain);
  while (high - low > kMiB) {
    const rlim_t mid = low + (high - low) / 2 / kMiB * kMiB;
    (RunUnderLimit(mid, false).status == sim::kExitParkedAfterMain ? high : low) = mid;
  }
  // The session adds a socket, the server's tables and a hook on every
  // instruction; the emulator's translation buffer is mapped in both (1 GiB),
  // so resident memory is held too: the emulator's own flush of translations
  // touched all of it.
  constexpr rlim_t kMargin = 16 * kMiB;
  constexpr long kResidentKiB = 64 * 1024;
  const LimitedRun run = RunUnderLimit(high + kMargin, true);
  EXPECT_EQ(run.status, sim::kExitParkedAfterMain) << "limit " << (high + kMargin) / kMiB << " MiB";
  EXPECT_TRUE(Has(run.gdb_log, "[Inferior 1 (Remote target) detached]")) << run.gdb_log;
  EXPECT_LT(run.peak_resident, kResidentKiB);
  std::printf("address space of a run: %llu MiB; a session with a continue: at most %llu MiB, peak resident %ld KiB\n",
              static_cast<unsigned long long>(high / kMiB), static_cast<unsigned long long>((high + kMargin) / kMiB),
              run.peak_resident);
}

// ---- The error paths over a raw socket ------------------------------------------

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() { Close(); }
  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // Sends a packet and returns the payload of the reply, acking it.
  std::string Ask(std::string_view payload) {
    Send(gdbtest::Packet(payload).bytes.substr(1));
    return NextReply();
  }
  std::string NextReply() {
    for (;;) {
      const auto packets = gdbtest::Packets(buffer_);
      const auto end = buffer_.find('#');
      if (!packets.empty() && end != std::string::npos && end + 2 < buffer_.size()) {
        buffer_.erase(0, end + 3);
        Send("+");
        return packets.front();
      }
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "<closed>";
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  std::string& buffer() { return buffer_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

TEST(GdbServer, AnswersWhatIsWrongAndRunsToTheEndWhenTheClientGoes) {
  Server server({FW_IMAGE});
  ASSERT_NE(server.port(), 0) << server.err();
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  // A bad checksum is NAKed and the good packet after it answered.
  client.Send("$qC#00");
  EXPECT_EQ(client.Ask("qC"), "QC1");
  EXPECT_EQ(client.buffer(), "");
  struct Case {
    const char* request;
    const char* reply;
  };
  for (const Case c : {Case{"m30000000,4", "E02"},       // nothing mapped there
                       Case{"m40008000,4", "E02"},       // a peripheral the board does not model
                       Case{"M0,4:00000000", "E02"},     // flash: only through vFlash*
                       Case{"X0,1:\x01", "E02"},
                       Case{"m0,zz", "E01"}, Case{"Z0,", "E01"}, Case{"P99=0", "E01"},
                       Case{"vFlashWrite:0:\x01", "E03"}, Case{"qNoSuchPacket", ""}}) {
    EXPECT_EQ(client.Ask(c.request), c.reply) << c.request;
  }
  const std::string flash = client.Ask("m0,ffffffff");  // clamped to what a packet holds
  EXPECT_EQ(flash.size(), sim::gdb::kPacketSize);
  EXPECT_EQ(flash.substr(0, 8), "00040020");  // the initial stack pointer, 0x20000400
  // Gone without a word: the run goes on to its end.
  client.Close();
  EXPECT_EQ(server.Wait(), sim::kExitParkedAfterMain);
  EXPECT_EQ(server.out(), kExpectedOutput);
}

std::string HexOf(const std::string& text) {
  std::string hex;
  for (const char c : text) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
    hex += two;
  }
  return hex;
}

// A monitor command's answer: its output packets, then OK.
std::string Monitor(RawClient& client, const std::string& command) {
  std::string reply = client.Ask("qRcmd," + HexOf(command));
  while (reply != "OK" && !reply.empty() && reply[0] == 'O') reply = client.NextReply();
  return reply;
}

TEST(GdbServer, AnEraseReadsBackBlankAndErasedVectorsLockTheCoreUp) {
  Server server({"--max-instructions", "100000", FW_IMAGE});
  ASSERT_NE(server.port(), 0) << server.err();
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  // A block beyond the image, one inside its code, and the vector table.
  for (const char* block : {"3fc00", "1000", "0"}) {
    EXPECT_EQ(client.Ask(std::string("vFlashErase:") + block + ",400"), "OK") << block;
    EXPECT_EQ(client.Ask("vFlashDone"), "OK") << block;
    EXPECT_EQ(client.Ask(std::string("m") + block + ",10"), std::string(32, 'f')) << block;
  }
  // From reset: sp and pc 0xFFFFFFFF, a fetch the core cannot make, the
  // same from HardFault: a lock-up, before the instruction limit.
  EXPECT_EQ(Monitor(client, "reset halt"), "OK");
  EXPECT_EQ(client.Ask("c"), "T0bthread:1;");
  EXPECT_EQ(client.Ask("pf"), "feffffff");
  EXPECT_EQ(client.Ask("D"), "OK");
  EXPECT_EQ(server.Wait(), sim::kExitLockedUp);
  EXPECT_EQ(server.out(), "");
}

std::string InstructionsLine(const std::string& report) {
  std::smatch m;
  return std::regex_search(report, m, std::regex("instructions executed: [0-9]+")) ? m.str() : "<none>";
}

TEST(GdbServer, StopsLeaveTheRunAsItWas) {
  // Halting at a breakpoint, at a watchpoint (whose instruction runs again)
  // and stepping, through a call into the ROM too, change neither what the
  // image does nor its instruction count.
  const std::string plain_out = Scratch("plain.out"), plain_err = Scratch("plain.err");
  Child plain({FWSIM, "--report", FW_IMAGE}, plain_out, plain_err);
  ASSERT_EQ(plain.Wait(kDeadline), sim::kExitParkedAfterMain);

  const sim::ElfImage image = sim::ElfImage::Load(FW_IMAGE);
  const auto main_at = image.symbol_table().Address("main"), base_at = image.symbol_table().Address("g_ui32Base");
  const auto write_at = image.symbol_table().Address("UARTwrite");  // calls the ROM's character output
  ASSERT_TRUE(main_at && base_at && write_at);
  char z1[32], z2[32];
  std::snprintf(z1, sizeof z1, "Z1,%x,2", *main_at);
  std::snprintf(z2, sizeof z2, "Z2,%x,4", *base_at);
  Server server({"--report", FW_IMAGE});
  ASSERT_NE(server.port(), 0) << server.err();
  RawClient client(server.port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Ask(z1), "OK");
  EXPECT_EQ(client.Ask("c"), "T05hwbreak:;thread:1;");
  EXPECT_EQ(client.Ask(z2), "OK");
  char watch[48];
  std::snprintf(watch, sizeof watch, "T05watch:%x;thread:1;", *base_at);
  EXPECT_EQ(client.Ask("c"), watch);
  EXPECT_EQ(client.Ask("z" + std::string(z2 + 1)), "OK");
  EXPECT_EQ(client.Ask("s"), "T05thread:1;");
  EXPECT_EQ(client.Ask("s"), "T05thread:1;");
  char z1_write[32];
  std::snprintf(z1_write, sizeof z1_write, "Z1,%x,2", *write_at);
  EXPECT_EQ(client.Ask(z1_write), "OK");
  EXPECT_EQ(client.Ask("c"), "T05hwbreak:;thread:1;");
  EXPECT_EQ(client.Ask("z" + std::string(z1_write + 1)), "OK");
  bool in_rom = false;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(client.Ask("s"), "T05thread:1;");
    in_rom |= client.Ask("pf").substr(6, 2) == "01";  // pc 0x01xxxxxx, little-endian hex
  }
  EXPECT_TRUE(in_rom);
  EXPECT_EQ(client.Ask("D"), "OK");
  EXPECT_EQ(server.Wait(), sim::kExitParkedAfterMain);
  EXPECT_EQ(server.out(), kExpectedOutput);
  EXPECT_EQ(InstructionsLine(server.err()), InstructionsLine(ReadFile(plain_err)));
}

TEST(GdbServer, PortInUseOrOutOfRangeIsOneLineAndStatus64) {
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t size = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &size);
  const std::string port = std::to_string(ntohs(a.sin_port));
  struct Case {
    std::string port, message;
  };
  std::vector<Case> cases{{port, "fwsim: cannot listen on 127.0.0.1:" + port + ": Address already in use\n"},
                          {"70000", ""}};
  if (::geteuid() != 0) cases.push_back({"1", "fwsim: cannot listen on 127.0.0.1:1: Permission denied\n"});
  for (const Case& c : cases) {
    const std::string out = Scratch("fwsim.out"), err = Scratch("fwsim.err");
    Child fwsim({FWSIM, "--gdb", c.port, FW_IMAGE}, out, err);
    EXPECT_EQ(fwsim.Wait(kDeadline), sim::kExitBadImageOrUsage) << c.port;
    const std::string text = ReadFile(err);
    if (!c.message.empty()) {
      EXPECT_EQ(text, c.message);
    }
    if (c.port != "70000") {
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
    EXPECT_EQ(ReadFile(out), "");
  }
  ::close(holder);
}

}  // namespace
