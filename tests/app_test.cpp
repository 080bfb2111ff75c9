// The host program end to end: its standard output byte for byte, and the
// platform calls it made, in order, with their arguments.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The 57 bytes of a run.
const std::string kExpectedOutput =
    "First test"
    " 2-28-2020 23:59\r\n"
    "Second test"
    " 3- 1-2020  0:00\r\n";

// Clock, then ConfigureUART and the console binding it ends with.
const std::vector<std::string> kExpectedSetup = {
    "SysCtlClockSet(0x01c00540)",
    "ROM_SysCtlPeripheralEnable(0xf0000800)",
    "ROM_SysCtlPeripheralEnable(0xf0001800)",
    "ROM_GPIOPinConfigure(0x00000001)",
    "ROM_GPIOPinConfigure(0x00000401)",
    "ROM_GPIOPinTypeUART(0x40004000, 0x00000003)",
    "UARTClockSourceSet(0x4000c000, 0x00000005)",
    "ROM_SysCtlPeripheralPresent(0xf0001800)",
    "ROM_SysCtlPeripheralEnable(0xf0001800)",
    "ROM_UARTConfigSetExpClk(0x4000c000, 0x00f42400, 0x0001c200, 0x00000060)",
    "ROM_UARTEnable(0x4000c000)",
};

struct HostRun {
  std::string output;
  std::vector<std::string> trace;
  int status;
};

HostRun RunHostProgram() {
  const std::string trace_path = ::testing::TempDir() + "fwcal_host_trace." + std::to_string(::getpid()) + ".txt";
  const std::string command = "FWHOST_TRACE='" + trace_path + "' '" FWCAL_HOST "'";
  HostRun run{};
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  for (int c; (c = std::fgetc(pipe)) != EOF;) run.output.push_back(static_cast<char>(c));
  run.status = ::pclose(pipe);
  std::ifstream trace(trace_path);
  for (std::string line; std::getline(trace, line);) run.trace.push_back(line);
  return run;
}

TEST(HostProgram, PrintsExactlyTheTwoDateLines) {
  const HostRun run = RunHostProgram();
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.output.size(), 57u);
  EXPECT_EQ(run.output, kExpectedOutput);
}

TEST(HostProgram, SetsUpClockAndConsoleBeforeTheFirstCharacter) {
  const HostRun run = RunHostProgram();
  std::vector<std::string> expected = kExpectedSetup;
  for (unsigned char c : kExpectedOutput) {
    char line[64];
    std::snprintf(line, sizeof line, "ROM_UARTCharPut(0x4000c000, 0x%08x)", c);
    expected.push_back(line);
  }
  EXPECT_EQ(run.trace, expected);
}

// An output that cannot be written ends the program with exit 74 and one
// line naming the output and the system's reason, never with 0.
struct OutputFailure {
  const char* name;
  const char* environment;
  const char* stdout_to;
  const char* message;
};
const OutputFailure kOutputFailures[] = {
    {"StandardOutputFull", "", "/dev/full", "cannot write standard output: No space left on device"},
    {"TraceFileFull", "FWHOST_TRACE=/dev/full", "/dev/null",
     "cannot write trace file /dev/full: No space left on device"},
    {"TraceFileInMissingDirectory", "FWHOST_TRACE=/nonexistent/trace.txt", "/dev/null",
     "cannot write trace file /nonexistent/trace.txt: No such file or directory"},
};

TEST(HostProgram, EndsWithStatus74WhenAnOutputCannotBeWritten) {
  for (const OutputFailure& c : kOutputFailures) {
    // Standard error into the pipe, standard output where the case says.
    const std::string command = std::string(c.environment) + " '" FWCAL_HOST "' 2>&1 >" + c.stdout_to;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string err;
    for (int ch; (ch = std::fgetc(pipe)) != EOF;) err.push_back(static_cast<char>(ch));
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), 74) << c.name;
    EXPECT_EQ(err, std::string("fwcal-host: ") + c.message + "\n") << c.name;
  }
}

}  // namespace
