// The ITM as firmware uses it: set-up through DEMCR, the lock, the TPIU and
// TCR, then printf through port 0; writes while it is disabled, or to a
// port TER leaves off, are ignored and fault nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sim/cli/exit_codes.h"
#include "sim/cli/itm_output.h"
#include "sim_test_support.h"

namespace {

std::string Fwsim(const std::string& args) { return std::string("'" FWSIM "' ") + args; }

// itm_printf writes '!' before the set-up and '?' after TCR is cleared, a
// line to port 0, a word and a halfword to port 1 and a byte to port 2,
// which TER does not enable.
constexpr const char* kTrace = "itm says hello\nITM port 1: 0x12345678\nITM port 1: 0xbeef\n";

TEST(Itm, PortZeroIsTextAndTheOtherPortsALineEach) {
  const std::string file = testing::TempDir() + "itm_" + std::to_string(getpid()) + ".txt";
  const auto run = simtest::RunCommand(Fwsim("--report --itm '" + file + "' '" + simtest::Fixture("itm_printf") + "' 2>&1"));
  std::ifstream in(file);
  const std::string written{std::istreambuf_iterator<char>(in), {}};
  std::remove(file.c_str());
  EXPECT_EQ(written, kTrace);
  EXPECT_EQ(run.status, sim::kExitParkedElsewhere) << "parked in FixtureDone, no fault:\n" << run.out;
  EXPECT_EQ(run.out.find("fault"), std::string::npos) << run.out;
}

TEST(Itm, StandardOutputTakesTheTraceWithDash) {
  const auto run = simtest::RunCommand(Fwsim("--itm - '" + simtest::Fixture("itm_printf") + "' 2>/dev/null"));
  EXPECT_EQ(run.out, kTrace);
}

TEST(Itm, WithoutAFileTheWritesStillFaultNothing) {
  const auto run = simtest::RunCommand(Fwsim("'" + simtest::Fixture("itm_printf") + "' 2>/dev/null"));
  EXPECT_EQ(run.status, sim::kExitParkedElsewhere);
  EXPECT_EQ(run.out, "");
}

TEST(ItmOutput, AnotherPortsLineStartsOnANewLine) {
  bool open = false;
  EXPECT_EQ(sim::ItmOutput::Format({0, 'a', 1}, open), "a");
  EXPECT_EQ(sim::ItmOutput::Format({3, 0x7, 1}, open), "\nITM port 3: 0x07\n");
  EXPECT_EQ(sim::ItmOutput::Format({0, 0x0A6968, 4}, open), std::string("hi\n\0", 4)) << "a word's four bytes";
}

}  // namespace
