// The command-line rules of the host programs (tools/command_line.h): how a
// number is read, and every program's answer to a bad command line: exit 64
// and the parser's message naming what was wrong.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/command_line.h"

namespace {

// One row of the number table: text is parsed within the closed range from min to max. A refused
// row fills value with 0, which the test does not read. Since why is looked for inside the reason,
// a row may hold just a fragment such as "out of range", but not an empty string, which would
// match any reason.
struct NumberCase {
  const char* text;
  std::int64_t min, max;
  bool ok;
  std::int64_t value;  // when ok
  const char* why;     // a part of the reason, when refused
};

// Read as a signed 64-bit number in [min, max].
const NumberCase kNumbers[] = {
    {"0", 0, 10, true, 0, ""},
    {"10", 0, 10, true, 10, ""},
    {"0x1f", 0, 100, true, 31, ""},
    {"0X1F", 0, 100, true, 31, ""},
    {"-3600", -43200, 50400, true, -3600, ""},
    {"-9223372036854775808", INT64_MIN, INT64_MAX, true, INT64_MIN, ""},
    {"9223372036854775807", INT64_MIN, INT64_MAX, true, INT64_MAX, ""},
    {"010", 0, 100, false, 0, "leading 0"},
    {"00", 0, 100, false, 0, "leading 0"},
    {"-1", 0, 100, false, 0, "out of range [0, 100]"},
    {"11", 0, 10, false, 0, "out of range [0, 10]"},
    {"0", 1, 10, false, 0, "out of range [1, 10]"},
    {"-9223372036854775809", INT64_MIN, INT64_MAX, false, 0, "out of range"},
    {"9223372036854775808", INT64_MIN, INT64_MAX, false, 0, "out of range"},
    {"18446744073709551616", 0, INT64_MAX, false, 0, "out of range"},
    {"-0x10", -100, 100, false, 0, "not a number"},
    {"+5", 0, 10, false, 0, "not a number"},
    {" 5", 0, 10, false, 0, "not a number"},
    {"5 ", 0, 10, false, 0, "not a number"},
    {"", 0, 10, false, 0, "not a number"},
    {"-", -10, 10, false, 0, "not a number"},
    {"0x", 0, 10, false, 0, "not a number"},
    {"0x1g", 0, 100, false, 0, "not a number"},
    {"1e3", 0, 10000, false, 0, "not a number"},
    {"12abc", 0, 100, false, 0, "not a number"},
};

TEST(CommandLine, NumbersAreDecimalOrExplicitHexAndInRange) {
  for (const NumberCase& c : kNumbers) {
    // No accepted row expects -7, so this start value shows both that an accepted number was
    // written and that a refused one left the variable untouched.
    std::int64_t value = -7;
    // An empty result means the number was accepted; any other result is the reason for the
    // refusal.
    const std::string why = cmdline::ParseNumber<std::int64_t>(c.text, c.min, c.max, value);
    if (c.ok) {
      EXPECT_EQ(why, "") << c.text;
      EXPECT_EQ(value, c.value) << c.text;
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << c.text << ": " << why;
      EXPECT_EQ(value, -7) << c.text << " left the output alone";
    }
  }
}

TEST(CommandLine, UnsignedTypesTakeTheirWholeRangeAndNoMore) {
  std::uint64_t u = 0;
  EXPECT_EQ(cmdline::ParseNumber<std::uint64_t>("18446744073709551615", 0, UINT64_MAX, u), "");
  EXPECT_EQ(u, UINT64_MAX);
  EXPECT_NE(cmdline::ParseNumber<std::uint64_t>("18446744073709551616", 0, UINT64_MAX, u), "");
  // Converted to unsigned, -1 would become the largest 64-bit value and pass the range check, so
  // the parser has to refuse the sign itself.
  EXPECT_NE(cmdline::ParseNumber<std::uint64_t>("-1", 0, UINT64_MAX, u), "");
  std::uint32_t w = 0;
  EXPECT_EQ(cmdline::ParseNumber<std::uint32_t>("0xffffffff", 0, UINT32_MAX, w), "");
  EXPECT_EQ(w, UINT32_MAX);
  // 4294967312 is 2^32 + 16. A parser that cut the value to 32 bits before checking the range
  // would see 16 and accept it.
  EXPECT_NE(cmdline::ParseNumber<std::uint32_t>("4294967312", 0, UINT32_MAX, w), "") << "not truncated to 16";
}

// Exit status and standard error of a command.
struct Ran {
  // Stays -1 when the pipe cannot be opened, and is set to -1 when the command does not exit
  // normally. Exit statuses run from 0 to 255, so -1 cannot pass for an expected one.
  int status = -1;
  std::string err;
};

// The command goes to the shell as it stands, so the caller quotes the program path. The order of
// the redirections matters: standard error is first joined to the pipe, then standard output alone
// moves to stdout_to. The other way round, both would go to stdout_to and err would stay empty. A
// run stopped by the time limit gives the status of timeout, 124, which matches neither 64 nor 74.
Ran RunTool(const std::string& command, const std::string& stdout_to = "/dev/null") {
  Ran r;
  // A refusal comes at once; the timeout ends a program that took the line.
  FILE* pipe = popen(("timeout 60 " + command + " 2>&1 >" + stdout_to).c_str(), "r");
  if (pipe == nullptr) return r;
  char buf[4096];
  // Reads to the end of the pipe before pclose waits for the command, so a long message cannot
  // leave the program blocked on a full pipe.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) r.err.append(buf, n);
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A program, the arguments it must refuse, and a fragment its message must contain. A row may give
// the whole sentence with the range or just the option's name.
struct BadLine {
  const char* program;
  const char* args;
  const char* words;  // in the message
};

// Many rows sit one step outside a limit: --stride takes 1 to 2^32, so 0 and 4294967297 are
// refused, while --cases ends at 2^32 - 1, so 4294967296 already fails. A new limit in a tool
// means changing its rows here.
const BadLine kBadLines[] = {
    {VERIFY_CALENDAR, "--stride 0", "--stride: 0 is out of range [1, 4294967296]"},
    {VERIFY_CALENDAR, "--stride 4294967297", "out of range"},
    {VERIFY_CALENDAR, "--stride -1", "out of range"},
    {VERIFY_CALENDAR, "--stride 010", "leading 0"},
    {VERIFY_CALENDAR, "--stride", "--stride"},
    {VERIFY_CALENDAR, "--threads 0", "--threads: 0 is out of range [1, 32]"},
    {VERIFY_CALENDAR, "--threads 33", "out of range"},
    {VERIFY_CALENDAR, "--zone 2147483648", "--zone: 2147483648 is out of range [-2147483648, 2147483647]"},
    {VERIFY_CALENDAR, "--zone 1.5", "not a number"},
    {VERIFY_CALENDAR, "--report -1", "--report"},
    {VERIFY_CALENDAR, "--no-such-option", "--no-such-option"},
    {VERIFY_CALENDAR, "extra", "extra"},
    {VERIFY_FORMAT_DIFFERENTIAL, "--cases 0", "--cases: 0 is out of range [1, 4294967295]"},
    {VERIFY_FORMAT_DIFFERENTIAL, "--cases 4294967296", "out of range"},
    {VERIFY_FORMAT_DIFFERENTIAL, "--seed 18446744073709551616", "--seed"},
    {VERIFY_FORMAT_DIFFERENTIAL, "--seed x", "not a number"},
#ifdef FWBENCH
    {FWBENCH, "--no-such-option", "--no-such-option"},
    {FWBENCH, "--image-dir", "--image-dir"},
    {HOST_BENCH, "--no-such-option", "--no-such-option"},
    {VERIFY_TARGET, "--threads 0", "--threads: 0 is out of range [1, 32]"},
    {VERIFY_TARGET, "--records -1", "out of range"},
    {VERIFY_TARGET, "--formats 1e6", "not a number"},
    {VERIFY_TARGET, "--image /nonexistent/fwcal.elf", "/nonexistent/fwcal.elf"},
#endif
};

TEST(CommandLine, EveryToolRefusesABadLineWithExit64AndTheReason) {
  for (const BadLine& line : kBadLines) {
    // Only the path is quoted. The arguments stay bare so that the shell splits "--stride 0" into
    // an option and its value.
    const std::string command = std::string("'") + line.program + "' " + line.args;
    const Ran r = RunTool(command);
    EXPECT_EQ(r.status, cmdline::kExitUsage) << command << "\n" << r.err;
    EXPECT_NE(r.err.find(line.words), std::string::npos) << command << "\n" << r.err;
  }
}

TEST(CommandLine, HelpExitsZeroAndListsTheExitStatuses) {
  std::vector<const char*> programs = {VERIFY_CALENDAR, VERIFY_FORMAT_DIFFERENTIAL};
#ifdef FWBENCH
  programs.insert(programs.end(), {FWBENCH, VERIFY_TARGET});
#endif
  for (const char* program : programs) {
    // Help goes to standard output, which RunTool sends elsewhere, so this test opens its own pipe
    // and joins both streams in it.
    const std::string command = std::string("'") + program + "' --help 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string help;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) help.append(buf, n);
    const int status = pclose(pipe);
    // WEXITSTATUS has a meaning only after a normal exit, hence the WIFEXITED test before it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << program;
    // The blanks belong to the match, so a change in the layout of the help text fails here as
    // well as a change of wording.
    for (const char* words : {"Exit status:", "  0   ", "  64  usage error or bad input file: one line on standard error names the option or the file",
                              "  74  standard output could not be written"})
      EXPECT_NE(help.find(words), std::string::npos) << program << ": " << words << "\n" << help;
  }
}

// Results that cannot be written are not a run that went well: exit 74 and
// one line that says so, whatever the checks found.
struct FullOutput {
  // The arguments must be valid: a refused line would end with 64 before any result is written.
  // They also keep the work small, with the widest stride or with counts of zero.
  const char* program;
  const char* args;
  const char* name;  // in the message
};
const FullOutput kFullOutputs[] = {
    {VERIFY_CALENDAR, "--stride 4294967296", "verify-calendar"},
    {VERIFY_FORMAT_DIFFERENTIAL, "--cases 10", "verify-format-differential"},
#ifdef FWBENCH
    {VERIFY_TARGET, "--conversions 0 --records 0 --formats 0", "verify-target"},
    {HOST_BENCH, "--benchmark_filter=gmtime/ours --benchmark_min_time=0.001", "host_bench"},
#endif
};

TEST(CommandLine, EveryToolEndsWithExit74WhenStandardOutputIsFull) {
  for (const FullOutput& c : kFullOutputs) {
    const std::string command = std::string("'") + c.program + "' " + c.args;
    // /dev/full opens normally but fails each write with "No space left on device", so the program
    // learns of the trouble only when its output is really written, which for buffered output can
    // be as late as the final flush.
    const Ran r = RunTool(command, "/dev/full");
    EXPECT_EQ(r.status, sysexit::kIoError) << command << "\n" << r.err;
    // The name and the closing line feed are part of the match, while find allows other lines on
    // standard error around it.
    EXPECT_NE(r.err.find(std::string(c.name) + ": cannot write standard output: No space left on device\n"),
              std::string::npos)
        << command << "\n" << r.err;
  }
}

}  // namespace
