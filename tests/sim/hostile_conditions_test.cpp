// fwsim under hostile conditions around a run: signals, a reader of standard
// output that goes away, a terminal client that leaves, a pty nobody reads,
// a waveform that would grow without bound, an address space too small for
// the emulator. Each ends with its own exit status and a line that says why.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "sim/cli/exit_codes.h"
#include "sim_test_support.h"
#include "tests/address_sanitizer.h"
#include "tests/gdb/child_process.h"

namespace {

using namespace std::chrono_literals;
using gdbtest::ReadFile;
using gdbtest::WaitForText;

// The image for the runs that must still be going when a signal arrives, a reader leaves or the
// waveform reaches its limit. The instruction budgets given with it, 1e9 and 1e11, are large so
// that they do not end the run first.
const std::string kPrintForever = simtest::Fixture("print_forever");
// Bounds each wait on its own, not a whole test: a test that waits for a line and then for the
// exit may take this long twice.
constexpr auto kDeadline = 60s;

// A path in a directory of this process and this test, so runs side by side do not share files.
// The name of a parameterized test holds a slash, as in "…/SIGINT", so the directory can be nested
// and needs create_directories. Call it from a running test: current_test_info() is null outside
// one.
std::string Scratch(const std::string& name) {
  const std::string dir = ::testing::TempDir() + "hostile_conditions_" + std::to_string(::getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(dir);
  return dir + "/" + name;
}

// fwsim with the default action of every signal (whatever the test runner
// ignores), standard error into a file, standard output into a file or a
// pipe the test holds.
class Fwsim {
 public:
  // Takes args by value because the argv built below points into these strings.
  Fwsim(std::vector<std::string> args, const std::string& err, bool stdout_pipe = false) : err_(err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int out[2] = {-1, -1};
    // Without a pipe, asked for or obtained, standard output goes to /dev/null and out() is -1.
    if (stdout_pipe && ::pipe(out) == 0) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      // The child drops both original ends after the dup2. If it kept the read end, the pipe would
      // still have a reader after CloseOut and its writes would not fail.
      posix_spawn_file_actions_addclose(&actions, out[0]);
      posix_spawn_file_actions_addclose(&actions, out[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    // An ignored signal stays ignored across exec, so a runner that ignores SIGINT or SIGHUP would
    // otherwise pass that on to fwsim.
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attr, &all);
    sigset_t none;
    // The signal mask is inherited too: a signal blocked in the runner would stay pending in fwsim
    // instead of being delivered.
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    // The two signal sets above have no effect unless their flags are set here.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // Comes before the pointers are taken: inserting at the front moves the strings, and a short
    // string keeps its characters inside the object.
    args.insert(args.begin(), FWSIM);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, FWSIM, &actions, &attr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The test must not keep a write end, or its reads would block instead of reporting the end of
    // the output once fwsim has exited.
    if (out[1] >= 0) ::close(out[1]);
    out_ = out[0];
  }
  // Ends and reaps a child that a failed assertion left running. Once raw_ is set the child has
  // been reaped and its pid may belong to another process, so it is not signalled.
  ~Fwsim() {
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0 && !raw_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  // Call it before Wait: after that the pid is no longer fwsim's.
  void Signal(int sig) const { ::kill(pid_, sig); }
  int out() const { return out_; }
  void CloseOut() {
    ::close(out_);
    // Keeps the destructor from closing the same number again, which may stand for another file by
    // then.
    out_ = -1;
  }
  // Reads the file afresh at each call, so while fwsim runs this is what it has written so far.
  std::string err() const { return ReadFile(err_); }
  const std::string& err_path() const { return err_; }
  // The wait status; killed after the deadline.
  int Wait() {
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    // Polls every 5 ms. Past the deadline it sends SIGKILL and keeps looping until waitpid has
    // reaped the child. A child can be reaped once, so the status is kept and a second call
    // returns it at once.
    while (!raw_) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) raw_ = status;
      else if (std::chrono::steady_clock::now() > end) ::kill(pid_, SIGKILL);
      else std::this_thread::sleep_for(5ms);
    }
    return *raw_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string err_;
  std::optional<int> raw_;
};

// False for a process ended by a signal, so a run killed at the deadline fails the check whatever
// code was expected.
bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// The last line without its newline. For "a\nbc\n", size 5, end is 4, the search backwards from 3
// finds the newline at 1, and the result is the 2 characters from 2: "bc". Empty text gives an
// empty line.
std::string LastLine(const std::string& text) {
  const auto end = text.empty() || text.back() != '\n' ? text.size() : text.size() - 1;
  const auto begin = text.rfind('\n', end == 0 ? 0 : end - 1);
  return text.substr(begin == std::string::npos ? 0 : begin + 1, end - (begin == std::string::npos ? 0 : begin + 1));
}

// ---- Signals ------------------------------------------------------------------------

struct SignalCase {
  // Serves twice: as the text expected in fwsim's message and as the suffix of the test's name.
  const char* name;
  int signal;
  // The exit code, not the raw status from waitpid.
  int status;
};
// GoogleTest finds this by its parameter type and prints the case by name instead of as raw bytes.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Signalled : public ::testing::TestWithParam<SignalCase> {};

// The VCD's time stamps in order and the last one, or a reason it is not one.
struct VcdEnd {
  // Empty for a well-formed waveform; `last` means something only then.
  std::string fault;
  std::uint64_t last = 0;
};
// Checks the lines after the header one by one and stops at the first fault. A line must be a time
// stamp or match `change` as a whole, so an empty line is a fault as well.
VcdEnd CheckVcd(const std::string& text) {
  VcdEnd v;
  const auto body = text.find("$enddefinitions $end\n");
  if (body == std::string::npos) return {"no header"};
  // A cut can leave a line that still parses, as "#1200" cut to "#12", so the final newline is
  // what shows the last line is whole.
  if (text.empty() || text.back() != '\n') return {"cut inside a line"};
  // A scalar change is a value and an identifier with no space between them; a vector change has
  // binary digits, a space and the identifier. Identifiers are printable characters from ! to ~.
  const std::regex change("[01zx][!-~]+|b[01]+ [!-~]+|\\$dumpvars|\\$end");
  // 21 is the length of the marker searched for above, its newline included.
  std::istringstream lines(text.substr(body + 21));
  bool first = true;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '#') {
      const std::uint64_t t = std::stoull(line.substr(1));
      // Stamps must rise strictly. The first is exempt, since a waveform that starts at #0 would
      // fail against the initial 0.
      if (!first && t <= v.last) return {"time stamp " + line + " not after " + std::to_string(v.last)};
      v.last = t;
      first = false;
    } else if (!std::regex_match(line, change)) {
      return {"not a value change: '" + line + "'"};
    }
  }
  return v;
}

TEST_P(Signalled, FinishesTheWaveformAndTheReportAndExitsAsAShellExpects) {
  const std::string vcd = Scratch("run.vcd");
  Fwsim fwsim({"--max-instructions", "100000000000", "--vcd", vcd, "--report", kPrintForever}, Scratch("err"));
  // Under way: the waveform has grown past its first buffers.
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  // Asks whether the file exists first because file_size throws for a missing one. After the
  // deadline the test goes on and the checks below decide.
  while ((!std::filesystem::exists(vcd) || std::filesystem::file_size(vcd) < 100'000) &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  fwsim.Signal(GetParam().signal);
  const int status = fwsim.Wait();
  const std::string err = fwsim.err();
  EXPECT_TRUE(ExitedWith(status, GetParam().status)) << "wait status " << status << "\n" << err;
  EXPECT_NE(err.find(std::string("fwsim: ") + GetParam().name + ": the run stopped at "), std::string::npos) << err;
  EXPECT_NE(err.find("fwsim: interrupted\n  at "), std::string::npos) << err;
  std::smatch line;
  ASSERT_TRUE(std::regex_search(err, line, std::regex("last stop bit ends at ([0-9.]+) (s|ms|us|ns)\n"))) << err;
  // Brings the printed time to nanoseconds: "1.5 ms" is 1.5 * 1e6 = 1500000. The 0.5 added below
  // rounds to the nearest, as the cast alone would cut 1234.9999 to 1234.
  const double scale = line[2] == "s" ? 1e9 : line[2] == "ms" ? 1e6 : line[2] == "us" ? 1e3 : 1;
  const auto last_bit_ns = static_cast<std::uint64_t>(std::stod(line[1].str()) * scale + 0.5);
  const VcdEnd v = CheckVcd(ReadFile(vcd));
  ASSERT_EQ(v.fault, "");
  // The waveform ends once the UARTs have sent what they held: at the wire's
  // last stop bit, or the terminal's sampling of it, a bit (8681 ns at
  // 115200 baud) later at most.
  EXPECT_GE(v.last + 1, last_bit_ns);
  // A bit lasts 1e9 / 115200 = 8680.6 ns, taken as 8681. The extra 1 here and above absorbs the
  // rounding of the printed time.
  EXPECT_LE(v.last, last_bit_ns + 8'681 + 1);
}

INSTANTIATE_TEST_SUITE_P(Run, Signalled,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT, sim::kExitInterruptedSigint},
                                           SignalCase{"SIGTERM", SIGTERM, sim::kExitInterruptedSigterm},
                                           SignalCase{"SIGHUP", SIGHUP, sim::kExitInterruptedSighup}),
                         [](const auto& test) { return std::string(test.param.name); });

// Expects death by the signal itself, seen with WIFSIGNALED, where the cases above expect an
// ordinary exit with a code.
TEST(Signalled, BeforeTheRunASignalEndsFwsimAsItWould) {
  // Waiting for its tcp client: nothing ran, nothing to finish.
  Fwsim fwsim({"--uart0", "tcp:0", FW_IMAGE}, Scratch("err"));
  // The signal is sent after this line has appeared, so it meets fwsim at the wait and not while
  // it is still starting.
  ASSERT_TRUE(WaitForText(fwsim.err_path(), "waiting for a connection", kDeadline)) << fwsim.err();
  fwsim.Signal(SIGTERM);
  const int status = fwsim.Wait();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// ---- Outputs that go away -----------------------------------------------------------

TEST(LostOutput, AClosedPipeOnStandardOutputIsStatus74AndALine) {
  Fwsim fwsim({"--max-instructions", "1000000000", kPrintForever}, Scratch("err"), true);
  char first[100];
  std::size_t have = 0;
  // A read from a pipe may return fewer bytes than asked for, so it repeats until 100 are there or
  // the output ends.
  for (ssize_t n; have < sizeof first && (n = ::read(fwsim.out(), first + have, sizeof first - have)) > 0;)
    have += static_cast<std::size_t>(n);
  EXPECT_EQ(have, sizeof first);
  // This was the last read end, so further writes fail. The constructor gave SIGPIPE its default
  // action, which ends a process, so an exit with a code shows that fwsim handles the loss itself.
  fwsim.CloseOut();  // as `| head -c 100` does
  const int status = fwsim.Wait();
  EXPECT_TRUE(ExitedWith(status, sim::kExitOutputFailed)) << "wait status " << status;
  EXPECT_EQ(LastLine(fwsim.err()), "fwsim: cannot write standard output: Broken pipe") << fwsim.err();
}

TEST(LostOutput, ATcpClientThatLeavesEndsTheRunWithStatus74AndALine) {
  Fwsim fwsim({"--uart0", "tcp:0", "--max-instructions", "1000000000", kPrintForever}, Scratch("err"));
  ASSERT_TRUE(WaitForText(fwsim.err_path(), "waiting for a connection", kDeadline)) << fwsim.err();
  const std::string err = fwsim.err();
  const std::string marker = "tcp 127.0.0.1:";
  // With tcp:0 the port is known only once fwsim has printed it. stoul stops at the first
  // character that is not a digit, so what follows the number does no harm.
  const auto port = static_cast<std::uint16_t>(std::stoul(err.substr(err.find(marker) + marker.size())));
  const int client = simtest::ConnectLoopback(port, 4096);  // small: a client that does not read is soon full
  ASSERT_GE(client, 0);
  ::close(client);
  const int status = fwsim.Wait();
  EXPECT_TRUE(ExitedWith(status, sim::kExitOutputFailed)) << "wait status " << status << "\n" << fwsim.err();
  // rfind at position 0 tests for a prefix; the text after the parenthesis is left open.
  EXPECT_EQ(LastLine(fwsim.err()).rfind("fwsim: cannot write tcp 127.0.0.1:" + std::to_string(port) +
                                            ": the client closed the connection (",
                                        0),
            0u)
      << fwsim.err();
}

TEST(LostOutput, ATcpClientThatDoesNotReadIsWaitedForWithALineAndASignalStillEndsIt) {
  Fwsim fwsim({"--uart0", "tcp:0", "--max-instructions", "100000000000", kPrintForever}, Scratch("err"));
  ASSERT_TRUE(WaitForText(fwsim.err_path(), "waiting for a connection", kDeadline)) << fwsim.err();
  const std::string err = fwsim.err();
  const std::string marker = "tcp 127.0.0.1:";
  const std::string port = std::to_string(std::stoul(err.substr(err.find(marker) + marker.size())));
  const int client = simtest::ConnectLoopback(static_cast<std::uint16_t>(std::stoul(port)), 4096);
  ASSERT_GE(client, 0);
  EXPECT_TRUE(WaitForText(fwsim.err_path(),
                          "fwsim: waiting for the client on tcp 127.0.0.1:" + port +
                              " to read: its buffer is full (Ctrl-C ends)\n",
                          kDeadline))
      << fwsim.err();
  fwsim.Signal(SIGINT);
  // The client stays open until fwsim has ended. Closed earlier, it would be the case of the test
  // above, which ends with kExitOutputFailed.
  const int status = fwsim.Wait();
  ::close(client);
  EXPECT_TRUE(ExitedWith(status, sim::kExitInterruptedSigint)) << "wait status " << status << "\n" << fwsim.err();
}

// The pty is waited for until a terminal opens it; this one never reads.
TEST(LostOutput, APtyNobodyReadsSaysTheRunWaitsAndASignalStillEndsIt) {
  Fwsim fwsim({"--uart0", "pty", "--max-instructions", "100000000000", kPrintForever}, Scratch("err"));
  ASSERT_TRUE(WaitForText(fwsim.err_path(), "waiting for a terminal to open it", kDeadline)) << fwsim.err();
  std::smatch path;
  const std::string err = fwsim.err();
  ASSERT_TRUE(std::regex_search(err, path, std::regex("/dev/pts/[0-9]+"))) << err;
  // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
  const int terminal = ::open(path.str().c_str(), O_RDONLY | O_NOCTTY);
  ASSERT_GE(terminal, 0) << path.str();
  ASSERT_TRUE(WaitForText(fwsim.err_path(), "its buffer is full (Ctrl-C ends)", kDeadline)) << fwsim.err();
  EXPECT_TRUE(std::regex_search(fwsim.err(), std::regex("\nfwsim: waiting for a terminal to read from /dev/pts/[0-9]+: "
                                                        "its buffer is full \\(Ctrl-C ends\\)\n")))
      << fwsim.err();
  fwsim.Signal(SIGTERM);
  const int status = fwsim.Wait();
  ::close(terminal);
  EXPECT_TRUE(ExitedWith(status, sim::kExitInterruptedSigterm)) << "wait status " << status << "\n" << fwsim.err();
}

// ---- The waveform's bound -----------------------------------------------------------

TEST(WaveformLimit, StopsTheRunAtAWholeTimeStampWithinTheLimit) {
  const std::string vcd = Scratch("capped.vcd");
  constexpr std::uint64_t kLimit = 10'000;
  // No instruction budget is given: the waveform's limit has to end this run, or Wait kills it at
  // the deadline and the status check fails.
  Fwsim fwsim({"--vcd", vcd, "--vcd-limit", std::to_string(kLimit), kPrintForever}, Scratch("err"));
  const int status = fwsim.Wait();
  EXPECT_TRUE(ExitedWith(status, sim::kExitOutputFailed)) << "wait status " << status << "\n" << fwsim.err();
  // The whole last line must match; the first .* takes in the scratch directory. The file name is
  // spelled out in the pattern, so it changes together with the one above.
  EXPECT_TRUE(std::regex_match(LastLine(fwsim.err()),
                               std::regex("fwsim: the waveform .*capped\\.vcd reached its limit of 10000 bytes at "
                                          "[0-9]+ ns: .*\\(--vcd-limit raises the limit, 0 removes it\\)")))
      << fwsim.err();
  const std::string text = ReadFile(vcd);
  EXPECT_LE(text.size(), kLimit);
  // Stopping at a whole time stamp may leave some room unused, here less than 100 bytes: 9,950
  // bytes pass and 9,900 do not.
  EXPECT_GT(text.size(), kLimit - 100);  // full up to its last stamp
  EXPECT_EQ(CheckVcd(text).fault, "");
}

TEST(WaveformLimit, HasADefaultAndZeroRemovesIt) {
  const auto help = simtest::RunCommand("'" FWSIM "' --help");
  // 268435456 is 256 MiB. The class after the number keeps a longer number with the same first
  // digits from matching.
  EXPECT_TRUE(std::regex_search(help.out, std::regex("--vcd-limit UINT:[^\n]*=268435456[ \n]"))) << help.out;
  const std::string vcd = Scratch("unbounded.vcd");
  // The order of the redirections matters: standard error takes over the captured output first,
  // then standard output is discarded, so run.out holds the messages alone.
  const auto run = simtest::RunCommand("'" FWSIM "' --vcd-limit 0 --vcd '" + vcd + "' '" FW_IMAGE "' 2>&1 >/dev/null");
  EXPECT_EQ(run.status, sim::kExitParkedAfterMain) << run.out;
  EXPECT_EQ(CheckVcd(ReadFile(vcd)).fault, "");
}

// ---- The address space --------------------------------------------------------------

// An address space too small for the emulator's translation buffer: not a
// run outcome, but an internal failure with its own status and one line.
TEST(AddressSpace, TooSmallForTheEmulatorIsAnInternalFailure) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space";
  // The limit equals the buffer alone, so with the program's own mappings in the same address
  // space the buffer cannot fit.
  const std::string limit = std::to_string(sim::uc::kTranslationBufferBytes / 1024);  // KiB, for ulimit -v
  // ulimit acts on the shell that starts fwsim and is inherited from there; the test process keeps
  // its own limit.
  const auto run = simtest::RunCommand("ulimit -v " + limit + " && '" FWSIM "' '" FW_IMAGE "' 2>&1 >/dev/null");
  EXPECT_EQ(run.status, sim::kExitInternalFailure) << run.out;
  EXPECT_EQ(run.out, "fwsim: internal failure: the emulator cannot map its " +
                         std::to_string(sim::uc::kTranslationBufferBytes >> 20) +
                         " MiB translation buffer: Cannot allocate memory (is the address space limited, ulimit -v?)\n");
  // Goes through the table of statuses so that an outcome added later cannot share the code of an
  // internal failure unnoticed.
  for (const sim::ExitStatus& s : sim::kExitStatuses)
    if (s.outcome) {
      EXPECT_NE(s.code, sim::kExitInternalFailure) << "a run outcome has the status of an internal failure";
    }
}

}  // namespace
