// The front end: UART0's bytes alone on standard output, and an exit status
// for each way a run ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>

#include "sim/cli/exit_codes.h"
#include "sim_test_support.h"

namespace {

// Runs the simulator through a shell and judges it by its exit status and by what it writes to its
// two streams. Three parameterised suites share one shape: a row gives a name, arguments and the
// expected result, and one body runs it. ExitStatus and OutputFailure rows hold the image path
// themselves, where BadCommandLine appends the product image to its options. The single tests
// cover the separation of the streams, symbol lookup, the device rule check and the help text.
// Each test starts its own processes and leaves nothing for another to use.
std::string Fwsim(const std::string& args) { return std::string("'" FWSIM "' ") + args; }

TEST(Fwsim, StandardOutputIsExactlyThe57BytesAndNothingFollows) {
  // Report and trace are both switched on so that a line of either one straying into standard
  // output would break the exact comparison below.
  const auto run = simtest::RunCommand(Fwsim("--report --trace '" FW_IMAGE "' 2>/dev/null"));
  EXPECT_EQ(run.status, sim::kExitParkedAfterMain);
  EXPECT_EQ(run.out, simtest::kExpectedOutput);
}

TEST(Fwsim, UntilAndTheStaticDataFindAbsoluteSymbols) {
  // absolute_symbols.ld names the fixture's code and its static data with
  // assignments outside any section: symbols with section index SHN_ABS.
  const std::string elf = simtest::Fixture("absolute_symbols");
  const auto image = sim::ElfImage::Load(elf);
  ASSERT_NE(image.Find("__data_start"), nullptr);
  EXPECT_TRUE(image.Find("__data_start")->absolute);
  EXPECT_EQ(image.symbol_table().Address("__data_start"), 0x20000400u);
  // If FixtureMain is missing, `code` becomes 0, but the next check still fails when fixture_code
  // is missing as well: an empty optional does not equal 0.
  const std::uint32_t code = image.symbol_table().Address("FixtureMain").value_or(0);
  EXPECT_EQ(image.symbol_table().Address("fixture_code"), code);
  EXPECT_EQ(image.At(code)->readable, "FixtureMain");  // an absolute symbol names no code

  const auto run = simtest::RunCommand(Fwsim("--until fixture_code '" + elf + "' 2>&1"));
  EXPECT_EQ(run.status, sim::kExitUntilReached) << run.out;
  char pc[32];
  // Eight digits padded with zeros, to match the register dump: an address of 0x4e is searched for
  // as "pc  0x0000004e".
  std::snprintf(pc, sizeof pc, "pc  0x%08x", code);
  EXPECT_NE(run.out.find(pc), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  0x20000400: "), std::string::npos) << run.out;  // the 16 bytes of static data
}

TEST(Fwsim, CheckNamesTheRuleOnStandardErrorAndInTheReport) {
  // The order of the redirections matters: standard error takes over the pipe first, then standard
  // output is thrown away. The UART's bytes therefore need the separate run further down, which
  // keeps the other stream.
  const auto image = simtest::RunCommand(Fwsim("--check=error --report '" FW_IMAGE "' 2>&1 >/dev/null"));
  EXPECT_EQ(image.status, sim::kExitParkedAfterMain);
  EXPECT_EQ(image.out.find("fwsim: check:"), std::string::npos) << image.out;
  EXPECT_NE(image.out.find("\n  device rules: none broken\n"), std::string::npos) << image.out;
  EXPECT_EQ(simtest::RunCommand(Fwsim("--check=error '" FW_IMAGE "' 2>/dev/null")).out, simtest::kExpectedOutput);
  // Plain --check reports the broken rule without turning it into a failure status; the ExitStatus
  // rows CheckWithoutError and CheckErrorOnABrokenRule run this same fixture to show the
  // difference.
  const auto fixture = simtest::RunCommand(Fwsim("--check --report '" FW_FIXTURES "/check_reserved_bits.elf' 2>&1"));
  EXPECT_NE(fixture.out.find("fwsim: check: reserved-bits-written at FixtureMain+0x"), std::string::npos) << fixture.out;
  EXPECT_NE(fixture.out.find("\n  device rules broken: 1\n    reserved-bits-written at FixtureMain+0x"),
            std::string::npos)
      << fixture.out;
}

TEST(Fwsim, ReportSaysItParkedInAbort) {
  const auto run = simtest::RunCommand(Fwsim("--report '" FW_IMAGE "' 2>&1 >/dev/null"));
  EXPECT_EQ(run.status, sim::kExitParkedAfterMain);
  EXPECT_NE(run.out.find("parked after main returned\n  at abort"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("UART0: 8N1"), std::string::npos) << run.out;
}

// `name` becomes part of the GoogleTest test name, so it must be unique within its suite and hold
// only letters, digits and underscores.
struct StatusCase {
  const char* name;
  const char* args;
  int status;
};

void PrintTo(const StatusCase& c, std::ostream* out) { *out << c.name; }

// Empty, but needed: TEST_P and the instantiation below are tied together by this class, and its
// base supplies GetParam.
class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, TellsHowTheRunEnded) {
  const std::string args = std::string(GetParam().args) + " 2>/dev/null";
  EXPECT_EQ(simtest::RunCommand(Fwsim(args)).status, GetParam().status) << args;
}

// Several rows work as contrasts. The reserved-bits fixture ends with kExitRuleBroken under
// --check=error but with kExitParkedElsewhere under --check, and a hint shown by --check=all,error
// does not count as an error. The flash-write row expects the broken rule to decide the status
// even though the run also faults. NotAnElf passes the simulator its own executable, which must be
// refused as an image.
INSTANTIATE_TEST_SUITE_P(
    Runs, ExitStatus,
    ::testing::Values(StatusCase{"ParkedAfterMain", "'" FW_IMAGE "'", sim::kExitParkedAfterMain},
                      StatusCase{"NmiParksInHandler", "--inject nmi@100 '" FW_IMAGE "'", sim::kExitParkedInHandler},
                      StatusCase{"LockedUp", "'" FW_FIXTURES "/core/faultmask_lockup.elf'", sim::kExitLockedUp},
                      StatusCase{"Asleep", "'" FW_FIXTURES "/core/sleep_forever.elf'", sim::kExitAsleep},
                      StatusCase{"Limit", "--max-instructions 100 '" FW_IMAGE "'", sim::kExitLimitReached},
                      StatusCase{"Until", "--until main '" FW_IMAGE "'", sim::kExitUntilReached},
                      StatusCase{"CheckErrorOnTheImage", "--check=error '" FW_IMAGE "'", sim::kExitParkedAfterMain},
                      StatusCase{"CheckErrorOnABrokenRule", "--check=error '" FW_FIXTURES "/check_reserved_bits.elf'",
                                 sim::kExitRuleBroken},
                      StatusCase{"CheckErrorAfterAFault", "--check=error '" FW_FIXTURES "/check_flash_write.elf'",
                                 sim::kExitRuleBroken},
                      StatusCase{"CheckHintIsNoError", "--check=all,error '" FW_FIXTURES "/check_unaligned.elf'",
                                 sim::kExitParkedElsewhere},
                      StatusCase{"CheckWithoutError", "--check '" FW_FIXTURES "/check_reserved_bits.elf'",
                                 sim::kExitParkedElsewhere},
                      StatusCase{"UnmodelledRomSlot", "'" FW_FIXTURES "/unmodelled_rom_slot.elf'", sim::kExitModelStopped},
                      StatusCase{"UnknownUntilSymbol", "--until no_such_symbol '" FW_IMAGE "'", sim::kExitBadImageOrUsage},
                      StatusCase{"MalformedInjection", "--inject nmi '" FW_IMAGE "'", sim::kExitBadImageOrUsage},
                      StatusCase{"NotAnElf", "'" FWSIM "'", sim::kExitBadImageOrUsage},
                      StatusCase{"UnknownOption", "--no-such-option", sim::kExitBadImageOrUsage},
                      // The image's own status: semihosting_hello exits with code 3.
                      StatusCase{"SemihostingExit", "--semihosting '" FW_FIXTURES "/semihosting_hello.elf'", 3}),
    [](const auto& test) { return std::string(test.param.name); });

// Bad command lines: exit 64 and the parser's message naming the option and
// what is wrong with its value; nothing runs.
struct BadLine {
  const char* name;
  const char* args;
  // Any piece of the message will do, as it is searched for in the whole of standard error.
  const char* words;
};
void PrintTo(const BadLine& c, std::ostream* os) { *os << c.name; }

class BadCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(BadCommandLine, IsRefusedWithTheReason) {
  // The image follows the options and is a valid one, so a refusal can only come from the option
  // under test.
  const auto run = simtest::RunCommand(Fwsim(std::string(GetParam().args) + " '" FW_IMAGE "' 2>&1 >/dev/null"));
  EXPECT_EQ(run.status, sim::kExitBadImageOrUsage) << run.out;
  EXPECT_NE(run.out.find(GetParam().words), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("First test"), std::string::npos) << "nothing ran";
}

// Many values sit just past a limit: 18446744073709551616 is 2^64, 4294967296 is 2^32, and 65536
// and irq139 are one above the largest port and interrupt. irq4294967312 is 2^32 + 16, which would
// turn into the valid interrupt 16 if it were cut to 32 bits before the range check. 010 is
// refused because it could mean ten or, read as octal, eight. The doubled backslashes reach the
// simulator as single ones, since the shell leaves text in single quotes alone.
INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLine,
    ::testing::Values(
        BadLine{"LimitNegative", "--max-instructions -1", "--max-instructions: -1 is out of range"},
        BadLine{"LimitOverflow", "--max-instructions 18446744073709551616", "18446744073709551616 is out of range"},
        BadLine{"LimitOctal", "--max-instructions 010", "leading 0"},
        BadLine{"LimitText", "--max-instructions 1k", "not a number"},
        BadLine{"ResetNegative", "--reset-after -1", "--reset-after: -1 is out of range"},
        BadLine{"SeedOverflow", "--seed 4294967296", "--seed: 4294967296 is out of range [0, 4294967295]"},
        BadLine{"InjectNegative", "--inject nmi@-1", "nmi@-1: instruction count -1 is out of range"},
        BadLine{"InjectOctal", "--inject nmi@010", "nmi@010: instruction count '010' has a leading 0"},
        BadLine{"InjectIrqWraps", "--inject irq4294967312@5", "device interrupt 4294967312 is out of range [0, 138]"},
        BadLine{"InjectIrqPastLast", "--inject irq139@5", "device interrupt 139 is out of range [0, 138]"},
        BadLine{"InjectIrqNoNumber", "--inject irq@5", "device interrupt '' is not a number"},
        BadLine{"InjectKind", "--inject hardfault@5", "unknown kind 'hardfault'"},
        BadLine{"InjectNoCount", "--inject nmi@", "instruction count '' is not a number"},
        BadLine{"InjectNoAt", "--inject nmi", "expected KIND@N"},
        BadLine{"UntilUnknown", "--until no_such_symbol", "no symbol no_such_symbol to stop at (--until)"},
        BadLine{"TerminalPortLeadingZero", "--uart0 tcp:0080", "--uart0 tcp:0080: expected stdout, pty or tcp:PORT"},
        BadLine{"TerminalPortOverflow", "--uart0 tcp:65536", "PORT in [0, 65535] in decimal"},
        BadLine{"LineBaudLeadingZero", "--line 0115200,8N1", "--line 0115200,8N1: expected BAUD,DPS"},
        BadLine{"LineBaudZero", "--line 0,8N1", "BAUD in [1, 100000000] in decimal"},
        BadLine{"LineFormat", "--line 115200,8X1", "P N, E or O"},
        BadLine{"TypedBadEscape", "--type 'ab\\q@1ms'", "ab\\q@1ms: bad escape or empty text"},
        BadLine{"TypedShortHex", "--type '\\x4'", "bad escape or empty text"},
        BadLine{"TypedEmpty", "--type @1ms", "@1ms: bad escape or empty text"},
        BadLine{"InputDirectory", "--uart0-input /tmp", "--uart0-input /tmp: Is a directory"},
        BadLine{"InputMissing", "--uart0-input /nonexistent/keys.txt", "--uart0-input /nonexistent/keys.txt: No such file"},
        BadLine{"CheckUnknown", "--check=errors", "--check=errors: expected all, error or all,error"},
        BadLine{"VcdLimitWithoutVcd", "--vcd-limit 100", "--vcd-limit requires --vcd"},
        BadLine{"VcdLimitNegative", "--vcd x.vcd --vcd-limit -1", "--vcd-limit: -1 is out of range"},
        BadLine{"MinSpanWithoutUnit", "--timeline-min-span 5", "5: expected a time such as 2us"},
        BadLine{"TimelineLimitZero", "--timeline-limit 0", "--timeline-limit: 0 is out of range"},
        BadLine{"ProfileLimitZero", "--profile-out-limit 0", "--profile-out-limit: 0 is out of range"},
        BadLine{"UnknownOption", "--no-such-option", "--no-such-option"}),
    [](const auto& test) { return std::string(test.param.name); });

// An output that cannot be written ends the run with exit 74 and a last
// line naming it and the system's reason (the fixture's warning about its
// symbols may come before). The fixture that prints for ever shows the run
// ends at that write, not at its instruction limit.
struct OutputCase {
  // Unlike a BadLine, a row here brings its own image and redirections, because in some rows
  // standard output is itself the output that must fail.
  const char* name;
  const char* args;  // then standard error into the pipe and standard output
  const char* message;
};
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputFailure : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputFailure, EndsTheRunWithStatus74) {
  const auto run = simtest::RunCommand(Fwsim(GetParam().args));
  EXPECT_EQ(run.status, sim::kExitOutputFailed) << run.out;
  const std::string last = std::string("fwsim: ") + GetParam().message + "\n";
  // Keeps the subtraction below from wrapping. With output one byte shorter than the message, the
  // difference would wrap to npos, which is also what find returns for no match, and the test
  // would pass without the message.
  ASSERT_GE(run.out.size(), last.size()) << run.out;
  // find gives the first match, so a match that starts exactly this far from the end is both the
  // only one and the last text printed.
  EXPECT_EQ(run.out.find(last), run.out.size() - last.size()) << "once, at the end:\n" << run.out;
}

// /dev/full can be opened but fails writes with "No space left on device", while a path under
// /nonexistent fails on opening. The waveform and the timeline are tried both ways, so neither an
// open error nor a write error may go unreported.
INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputFailure,
    ::testing::Values(
        OutputCase{"StandardOutputFull", "'" FW_IMAGE "' 2>&1 >/dev/full",
                   "cannot write standard output: No space left on device"},
        OutputCase{"PrintingForEverToAFullOutput", "--max-instructions 1000000000 '" FW_FIXTURES
                   "/print_forever.elf' 2>&1 >/dev/full",
                   "cannot write standard output: No space left on device"},
        OutputCase{"WaveformFull", "--vcd /dev/full '" FW_IMAGE "' 2>&1 >/dev/null",
                   "cannot write the waveform /dev/full: No space left on device"},
        OutputCase{"WaveformInMissingDirectory", "--vcd /nonexistent/run.vcd '" FW_IMAGE "' 2>&1 >/dev/null",
                   "cannot write the waveform /nonexistent/run.vcd: No such file or directory"},
        OutputCase{"ProfileFull", "--profile-out /dev/full '" FW_IMAGE "' 2>&1 >/dev/null",
                   "cannot write the profile /dev/full: No space left on device"},
        OutputCase{"TimelineFull", "--timeline /dev/full '" FW_IMAGE "' 2>&1 >/dev/null",
                   "cannot write the timeline /dev/full: No space left on device"},
        OutputCase{"TimelineInMissingDirectory", "--timeline /nonexistent/t.json '" FW_IMAGE "' 2>&1 >/dev/null",
                   "cannot write the timeline /nonexistent/t.json: No such file or directory"},
        OutputCase{"ItmFull", "--itm /dev/full '" FW_FIXTURES "/itm_printf.elf' 2>&1 >/dev/null",
                   "cannot write the ITM output /dev/full: No space left on device"},
        OutputCase{"JsonReportFull", "--report-json /dev/full '" FW_IMAGE "' 2>&1 >/dev/null",
                   "cannot write the JSON report /dev/full: No space left on device"},
        OutputCase{"SemihostingConsoleFull", "--semihosting '" FW_FIXTURES "/semihosting_hello.elf' 2>&1 >/dev/full",
                   "cannot write standard output: No space left on device"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Fwsim, HelpListsTheExitStatusesAndTheMessageRule) {
  const auto run = simtest::RunCommand(Fwsim("--help"));
  EXPECT_EQ(run.status, 0);
  // Walks the program's own status table, so an entry added there must also appear in the help
  // text without a change to this test.
  for (const sim::ExitStatus& s : sim::kExitStatuses) EXPECT_NE(run.out.find(s.meaning), std::string::npos) << s.code;
  EXPECT_NE(run.out.find("one line on standard error names the file or the option and the reason"), std::string::npos);
}

TEST(Fwsim, HelpSaysInjectedInterruptsAreTakenOnlyWhenEnabledAndUnmasked) {
  const auto run = simtest::RunCommand(Fwsim("--help"));
  // The two literals join into one string, so the help has to print this passage on a single line
  // with exactly these spaces; wrapping it would fail the test.
  EXPECT_NE(run.out.find("Injected interrupts become pending as on the device: the core takes them only when "
                         "enabled (NVIC ISER for irqK), unmasked (PRIMASK, BASEPRI, FAULTMASK)"),
            std::string::npos)
      << run.out;
}

}  // namespace
