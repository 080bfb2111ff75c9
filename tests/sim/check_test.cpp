// fwsim --check: each fixture breaks one device rule and gets one finding,
// named at its instruction; the image breaks none, and checking changes
// nothing of its run.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>

#include "sim/rule_checker.h"
#include "sim_test_support.h"

namespace {

using sim::check::Rule;

sim::Options Checking(bool hints = false) {
  sim::Options o;
  o.check.enabled = true;
  o.check.hints = hints;
  return o;
}

struct RuleCase {
  const char* fixture;
  Rule rule;
  const char* function;  // where the finding must name
  bool hints = false;
};
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.fixture; }

class OneRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(OneRule, IsNamedOnceAtItsInstruction) {
  const RuleCase& c = GetParam();
  const auto image = sim::ElfImage::Load(simtest::Fixture(c.fixture));
  const auto ran = simtest::RunImage(image, Checking(c.hints));
  const auto& findings = ran.result.checks.findings;
  ASSERT_TRUE(ran.result.checks.checked);
  ASSERT_EQ(findings.size(), 1u) << (findings.empty() ? "" : sim::check::Format(findings.back()));
  const sim::check::Finding& f = findings[0];
  EXPECT_EQ(f.rule, c.rule) << sim::check::Format(f);
  EXPECT_EQ(f.where.substr(0, f.where.find('+')), c.function) << f.where;
  EXPECT_EQ(image.symbol_table().Describe(f.pc), f.where);
  EXPECT_GT(f.time, 0u);
  EXPECT_LE(f.time, ran.result.time);
  EXPECT_EQ(sim::check::Format(f).rfind(std::string(sim::check::Info(c.rule).name) +
                                            (sim::check::Info(c.rule).hint ? " (hint)" : "") + " at " + f.where +
                                            ", " + sim::FormatTime(f.time) + " (instruction " +
                                            std::to_string(f.instruction) + "): ",
                                        0),
            0u)
      << sim::check::Format(f);
  // Not earlier: a run stopped at the instruction before finds nothing.
  sim::Options before = Checking(c.hints);
  before.max_instructions = f.instruction - 1;
  EXPECT_TRUE(simtest::RunImage(image, before).result.checks.findings.empty());
  // A rule marked hint is reported only when hints are asked for.
  if (c.hints) {
    EXPECT_TRUE(simtest::RunImage(image, Checking(false)).result.checks.findings.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OneRule,
    ::testing::Values(RuleCase{"check_uninitialised_local", Rule::UninitialisedRead, "ReadUnsetLocal"},
                      RuleCase{"check_stack_beyond", Rule::StackBeyondSection, "FixtureMain"},
                      RuleCase{"uart_no_polling", Rule::CharacterLost, "FixtureMain"},
                      RuleCase{"uart_half_baud", Rule::LineOutOfTolerance, "FixtureMain"},
                      RuleCase{"uart_5_data_bits", Rule::LineOutOfTolerance, "FixtureMain"},
                      RuleCase{"gated_uart", Rule::ClockGatedAccess, "FixtureMain"},
                      RuleCase{"check_reconfigure_enabled", Rule::ReconfiguredWhileEnabled, "FixtureMain"},
                      RuleCase{"check_pll_before_lock", Rule::PllBeforeLock, "FixtureMain"},
                      RuleCase{"check_reserved_bits", Rule::ReservedBitsWritten, "FixtureMain"},
                      RuleCase{"check_flash_write", Rule::FlashOrRomWrite, "FixtureMain"},
                      RuleCase{"check_unaligned", Rule::UnalignedAccess, "FixtureMain", true}),
    [](const auto& test) { return std::string(test.param.fixture); });

TEST(Check, TwoRulesGiveTwoFindingsInTheOrderTheyHappened) {
  const auto ran = simtest::RunImage(sim::ElfImage::Load(simtest::Fixture("check_two_rules")), Checking());
  const auto& findings = ran.result.checks.findings;
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[0].rule, Rule::ReservedBitsWritten);  // later in the table, earlier in the run
  EXPECT_EQ(findings[1].rule, Rule::UninitialisedRead);
  EXPECT_LT(findings[0].instruction, findings[1].instruction);
  EXPECT_LT(findings[0].time, findings[1].time);
}

// The JSON report lists what the prose one does, in the same order, with the
// status --check=error gives; without --check the key is null.
TEST(Check, TheJsonReportListsTheFindings) {
  const std::string elf = simtest::Fixture("check_two_rules");
  const auto run = simtest::RunCommand("'" FWSIM "' --check=error --report-json - '" + elf + "' 2>/dev/null");
  const auto json = nlohmann::json::parse(run.out.substr(run.out.rfind("\n{") + 1));
  EXPECT_EQ(run.status, sim::kExitRuleBroken);
  EXPECT_EQ(json["exit_status"], sim::kExitRuleBroken);
  const auto ran = simtest::RunImage(sim::ElfImage::Load(elf), Checking());
  const auto& rules = json["device_rules"];
  ASSERT_EQ(rules.size(), ran.result.checks.findings.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    const sim::check::Finding& f = ran.result.checks.findings[i];
    EXPECT_EQ(rules[i]["rule"], sim::check::Info(f.rule).name);
    EXPECT_EQ(rules[i]["where"], f.where);
    EXPECT_EQ(rules[i]["instruction"], f.instruction);
    EXPECT_EQ(rules[i]["time_ps"], f.time);
  }
  const auto plain = simtest::RunCommand("'" FWSIM "' --report-json - '" + elf + "' 2>/dev/null");
  EXPECT_TRUE(nlohmann::json::parse(plain.out.substr(plain.out.rfind("\n{") + 1))["device_rules"].is_null());
}

// The image reads its static data after the start-up has filled it, and its
// stack only where it pushed: no rule broken, hints included, whatever SRAM
// powered up with; and the run is the same instruction for instruction.
TEST(Check, TheImageRunsCleanAndAsWithout) {
  for (const std::uint32_t seed : {1u, 7u}) {
    sim::Options plain;
    plain.sram_seed = seed;
    const auto without = simtest::RunImage(simtest::Image(), plain);
    sim::Options checked = Checking(true);
    checked.sram_seed = seed;
    const auto with = simtest::RunImage(simtest::Image(), checked);
    EXPECT_FALSE(without.result.checks.checked);
    EXPECT_TRUE(with.result.checks.checked);
    for (const auto& f : with.result.checks.findings) ADD_FAILURE() << sim::check::Format(f);
    EXPECT_EQ(with.result.outcome, without.result.outcome);
    EXPECT_EQ(with.result.instructions, without.result.instructions);
    EXPECT_EQ(with.result.time, without.result.time);
    EXPECT_EQ(with.board->cycles(), without.board->cycles());
    EXPECT_EQ(with.board->wire0(), simtest::kExpectedOutput);
  }
}

// Exception entry's stacking writes the frame: handlers that read it (the
// SysTick handler of tick_spin, a fault probe's handler that reads the
// stacked pc) read nothing uninitialised. Without the stacking counted, both
// gave an uninitialised-sram-read.
TEST(Check, ExceptionEntryStackingCountsAsWritten) {
  for (const char* path : {"rtos/tick_spin", "core/fault_even_reset_vector"}) {
    const auto ran = simtest::RunImage(sim::ElfImage::Load(simtest::Fixture(path)), Checking());
    EXPECT_GT(ran.result.instructions, 0u);
    for (const auto& f : ran.result.checks.findings) ADD_FAILURE() << path << ": " << sim::check::Format(f);
  }
}

// Reconfiguring an enabled UART through the ROM's configuration function is
// allowed: the device's function disables the UART and waits first. Without
// the exemption, the board's model of it gave a reconfigured-while-enabled.
TEST(Check, TheRomsConfigurationOfAnEnabledUartIsNoFinding) {
  const auto ran = simtest::RunImage(sim::ElfImage::Load(simtest::Fixture("check_rom_reconfigure")), Checking(true));
  ASSERT_FALSE(ran.board->calls().empty());
  EXPECT_EQ(ran.board->calls().back().op, "ROM_UARTConfigSetExpClk");
  for (const auto& f : ran.result.checks.findings) ADD_FAILURE() << sim::check::Format(f);
}

// Rule 4's bound: 7/16 of a bit over the 9.5 bit times to the stop bit's
// middle of a 10-bit frame. The image's UART0 sends 115107.9 baud; a
// terminal rate on either side of the bound, and a terminal of another format.
struct LineCase {
  const char* name;
  std::uint32_t terminal_baud;
  unsigned terminal_data_bits;
  bool broken;
};
void PrintTo(const LineCase& c, std::ostream* out) { *out << c.name; }
class Line : public ::testing::TestWithParam<LineCase> {};

TEST_P(Line, IsOutOfToleranceBeyondTheBound) {
  EXPECT_DOUBLE_EQ(sim::check::LineTolerance({8, 'N', 1}), 7.0 / 152);
  sim::Options o = Checking();
  o.terminal0.baud = GetParam().terminal_baud;
  o.terminal0.format.data_bits = GetParam().terminal_data_bits;
  const auto ran = simtest::RunImage(simtest::Image(), o);
  const auto& findings = ran.result.checks.findings;
  EXPECT_EQ(!findings.empty(), GetParam().broken);
  for (const auto& f : findings) EXPECT_EQ(f.rule, Rule::LineOutOfTolerance) << sim::check::Format(f);
}

INSTANTIATE_TEST_SUITE_P(Bound, Line,
                         ::testing::Values(LineCase{"Within", 120531, 8, false},      // -4.50 %
                                           LineCase{"Beyond", 120785, 8, true},       // -4.70 %
                                           LineCase{"SlowWithin", 110400, 8, false},  // +4.26 %
                                           LineCase{"SlowBeyond", 109900, 8, true},   // +4.74 %
                                           LineCase{"OtherFormat", 115200, 7, true}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
