// The front end: UART0's bytes alone on standard output, and an exit status
// for each way a run ends.
#include <gtest/gtest.h>

#include "sim/cli/exit_codes.h"
#include "sim_test_support.h"

namespace {

std::string Fwsim(const std::string& args) { return std::string("'" FWSIM "' ") + args; }

TEST(Fwsim, StandardOutputIsExactlyThe57BytesAndNothingFollows) {
  const auto run = simtest::RunCommand(Fwsim("--report --trace '" FW_IMAGE "' 2>/dev/null"));
  EXPECT_EQ(run.status, sim::kExitParkedAfterMain);
  EXPECT_EQ(run.out, simtest::kExpectedOutput);
}

TEST(Fwsim, ReportSaysItParkedInAbort) {
  const auto run = simtest::RunCommand(Fwsim("--report '" FW_IMAGE "' 2>&1 >/dev/null"));
  EXPECT_EQ(run.status, sim::kExitParkedAfterMain);
  EXPECT_NE(run.out.find("parked after main returned\n  at abort"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("UART0: 8N1"), std::string::npos) << run.out;
}

struct StatusCase {
  const char* name;
  const char* args;
  int status;
};

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, TellsHowTheRunEnded) {
  const std::string args = std::string(GetParam().args) + " 2>/dev/null";
  EXPECT_EQ(simtest::RunCommand(Fwsim(args)).status, GetParam().status) << args;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, ExitStatus,
    ::testing::Values(StatusCase{"ParkedAfterMain", "'" FW_IMAGE "'", sim::kExitParkedAfterMain},
                      StatusCase{"NmiParksInHandler", "--inject nmi@100 '" FW_IMAGE "'", sim::kExitParkedInHandler},
                      StatusCase{"LockedUp", "'" FW_FIXTURES "/core/faultmask_lockup.elf'", sim::kExitLockedUp},
                      StatusCase{"Asleep", "'" FW_FIXTURES "/core/sleep_forever.elf'", sim::kExitAsleep},
                      StatusCase{"Limit", "--max-instructions 100 '" FW_IMAGE "'", sim::kExitLimitReached},
                      StatusCase{"Until", "--until main '" FW_IMAGE "'", sim::kExitUntilReached},
                      StatusCase{"UnmodelledRomSlot", "'" FW_FIXTURES "/unmodelled_rom_slot.elf'", sim::kExitModelStopped},
                      StatusCase{"UnknownUntilSymbol", "--until no_such_symbol '" FW_IMAGE "'", sim::kExitBadImageOrUsage},
                      StatusCase{"MalformedInjection", "--inject nmi '" FW_IMAGE "'", sim::kExitBadImageOrUsage},
                      StatusCase{"NotAnElf", "'" FWSIM "'", sim::kExitBadImageOrUsage},
                      StatusCase{"UnknownOption", "--no-such-option", sim::kExitBadImageOrUsage}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
