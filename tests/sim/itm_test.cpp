// The ITM as firmware uses it: set-up through DEMCR, the lock, the TPIU and
// TCR, then printf through port 0; writes while it is disabled, or to a
// port TER leaves off, are ignored and fault nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "sim/cli/exit_codes.h"
#include "sim/cli/itm_output.h"
#include "sim/devices/itm.h"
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

// Which writes to stimulus port 9 go out: TRCENA, the lock, ITMENA, the
// port's TER bit, and TPR's bit for ports 8 to 15 against unprivileged code.
TEST(ItmDevice, AWriteGoesOutOnlyWhenEverythingEnablesIt) {
  using namespace sim::core::itm;
  struct Row {
    const char* name;
    bool trcena, unlock, privileged;
    std::uint32_t tcr, ter, tpr;
    bool out;
  };
  const Row rows[] = {
      {"all enabled", true, true, true, kTcrItmEna, 1u << 9, 0, true},
      {"TRCENA clear", false, true, true, kTcrItmEna, 1u << 9, 0, false},
      {"never unlocked: TCR and TER keep 0", true, false, true, kTcrItmEna, 1u << 9, 0, false},
      {"ITMENA clear", true, true, true, 0, 1u << 9, 0, false},
      {"another port enabled", true, true, true, kTcrItmEna, 1u << 8, 0, false},
      {"unprivileged, TPR leaves the port open", true, true, false, kTcrItmEna, 1u << 9, 1u << 0, true},
      {"unprivileged, TPR reserves the port", true, true, false, kTcrItmEna, 1u << 9, 1u << 1, false},
  };
  for (const Row& r : rows) {
    std::vector<sim::ItmPacket> out;
    bool privileged = true;
    sim::Itm itm({[&] { return r.trcena; }, [&] { return privileged; }, [&](const sim::ItmPacket& p) { out.push_back(p); }});
    if (r.unlock) itm.Write(kLar, 4, kUnlockKey);
    itm.Write(kTpr, 4, r.tpr);
    itm.Write(kTer, 4, r.ter);
    itm.Write(kTcr, 4, r.tcr);
    EXPECT_EQ(itm.Read(kLsr, 4), r.unlock ? kLsrPresent : kLsrPresent | kLsrLocked) << r.name;
    privileged = r.privileged;
    itm.Write(4 * 9, 2, 0xABCD);
    ASSERT_EQ(out.size(), r.out ? 1u : 0u) << r.name;
    if (r.out) {
      EXPECT_EQ(out[0].value, 0xABCDu) << r.name;
    }
    EXPECT_EQ(itm.Read(4 * 9, 4), kPortReady) << r.name;
  }
}

TEST(ItmOutput, AnotherPortsLineStartsOnANewLine) {
  bool open = false;
  EXPECT_EQ(sim::ItmOutput::Format({0, 'a', 1}, open), "a");
  EXPECT_EQ(sim::ItmOutput::Format({3, 0x7, 1}, open), "\nITM port 3: 0x07\n");
  EXPECT_EQ(sim::ItmOutput::Format({0, 0x0A6968, 4}, open), std::string("hi\n\0", 4)) << "a word's four bytes";
}

}  // namespace
