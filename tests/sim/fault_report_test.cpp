// The fault report: each fixture raises one fault at FaultSite (the
// handlers park), and --report must name it, with the status decoded, the
// stacked frame and, for an escalation or a lock-up, the chain. --trace
// names the address of a bus error. The JSON report carries the same facts
// as the prose one.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ostream>

#include "sim/cli/exit_codes.h"
#include "sim/hex.h"
#include "sim_test_support.h"

namespace {

// Starts the simulator's command line on one image at a time and searches the captured text, so a
// check covers the way from the options to the printed report. The parameterised suite holds the
// prose report to a table of expected line starts. The JSON tests ask for both reports in a single
// run and compare them, taking many expected values from the prose instead of from constants. A
// command is the quoted binary path returned here, then options, a quoted image path and
// redirections that decide which stream is searched.
std::string Fwsim(const std::string& args) { return std::string("'" FWSIM "' ") + args; }

// The arguments come last with an empty default, so a row that needs no extra option can leave
// them out of its braces.
struct FaultCase {
  const char* fixture;
  int status;
  std::vector<const char*> lines;  // each a line of the report, or its start
  const char* args = "";           // before the image
};
// GoogleTest finds this overload through the type's namespace and prints the fixture's name for a
// failing row instead of the struct's raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fixture; }

class FaultReport : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultReport, NamesTheFault) {
  // The row "fwcal" stands for the product image, not a fixture. Wrapping the literal in
  // std::string makes this a comparison of text; two char pointers would compare addresses.
  const std::string elf = GetParam().fixture == std::string("fwcal") ? FW_IMAGE : simtest::Fixture(GetParam().fixture);
  const auto run = simtest::RunCommand(Fwsim("--report " + std::string(GetParam().args) + " '" + elf + "' 2>&1"));
  EXPECT_EQ(run.status, GetParam().status);
  // The newline and two spaces tie an expected text to the start of an indented report line. Its
  // end stays open unless the text carries its own newline, and the order of the lines is not
  // checked.
  for (const char* line : GetParam().lines)
    EXPECT_NE(run.out.find(std::string("\n  ") + line), std::string::npos) << line << "\n" << run.out;
}

// The status words follow the Armv7-M bit layout: CFSR 0x00008200 is bit 15 (BFARVALID) plus bit 9
// (PRECISERR), and HFSR 0x40000000 is bit 30 (FORCED), set when a fault escalates to HardFault. In
// the two bus error rows the access sits at 0x4e: the precise fault stacks that address, the
// imprecise one the next instruction, 0x50, because the store is two bytes long.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, FaultReport,
    ::testing::Values(
        FaultCase{"report_precise_bus", sim::kExitParkedInHandler,
                  {"fault: precise data bus error at 0x30000000, by `ldr r1, [r0]` at FaultSite (pc ",
                   "fault status: CFSR 0x00008200 (BusFault: PRECISERR, BFARVALID), HFSR 0x00000000, MMFAR "
                   "0x00000000, BFAR 0x30000000 (valid)\n",
                   "stacked frame: pc 0x0000004e at FaultSite, "}},
        FaultCase{"report_imprecise_bus", sim::kExitParkedInHandler,
                  {"fault: imprecise data bus error at 0x30000000, after `str r0, [r0]` at FaultSite (pc 0x0000004e): "
                   "a buffered write, so the stacked pc is a later one\n",
                   "fault status: CFSR 0x00000400 (BusFault: IMPRECISERR), HFSR 0x00000000, MMFAR 0x00000000, BFAR "
                   "0x00000000\n",
                   "stacked frame: pc 0x00000050 at FaultSite+0x2, "}},
        FaultCase{"report_undefined", sim::kExitParkedInHandler,
                  {"fault: undefined instruction, by `udf #0` at FaultSite (pc ",
                   "fault status: CFSR 0x00010000 (UsageFault: UNDEFINSTR), HFSR 0x00000000, "}},
        FaultCase{"report_divide_by_zero", sim::kExitParkedInHandler,
                  {"fault: divide by zero, by `sdiv r0, r0, r1` at FaultSite+0x2 (pc ",
                   "fault status: CFSR 0x02000000 (UsageFault: DIVBYZERO), "}},
        FaultCase{"report_unaligned", sim::kExitParkedInHandler,
                  {"fault: unaligned access, by `ldr r1, [r0]` at FaultSite (pc ",
                   "fault status: CFSR 0x01000000 (UsageFault: UNALIGNED), ",
                   "stacked frame: pc 0x0000004e at FaultSite, lr 0x"}},
        FaultCase{"report_escalated", sim::kExitParkedInHandler,
                  {"at FaultISR (pc ", "fault: undefined instruction, by `udf #0` at FaultSite (pc ",
                   "fault status: CFSR 0x00010000 (UsageFault: UNDEFINSTR), HFSR 0x40000000 (FORCED), ",
                   "chain: undefined instruction at FaultSite in Thread mode: escalated from UsageFault to HardFault\n"}},
        FaultCase{"report_lockup", sim::kExitLockedUp,
                  {"fault: undefined instruction, by `udf #0` at FaultSite (pc ",
                   "chain: undefined instruction at FaultSite in Thread mode: escalated from UsageFault to HardFault, "
                   "which could not be taken: the core locked up\n"}},
        // A fault in the HardFault handler after an escalation: both steps.
        FaultCase{"core/fault_in_hardfault", sim::kExitLockedUp,
                  {"fault: undefined instruction, by `udf #1` at h_hardfault+0xe (pc ",
                   "chain: undefined instruction at ",
                   "       undefined instruction at h_hardfault+0xe in HardFault: escalated from UsageFault to "
                   "HardFault, which could not be taken: the core locked up\n"}},
        // An injected bus error: no instruction raised it, CFSR tells what it is.
        FaultCase{"fwcal", sim::kExitParkedInHandler,
                  {"fault: BusFault: IMPRECISERR, raised by no instruction (pended or injected)\n",
                   "fault status: CFSR 0x00000400 (BusFault: IMPRECISERR), HFSR 0x40000000 (FORCED), "},
                  "--inject busfault@5"}),
    [](const auto& test) {
      // GoogleTest accepts only letters, digits and underscores here, so core/fault_in_hardfault
      // becomes core_fault_in_hardfault. Names must also be unique: a second row for the same
      // fixture would clash.
      std::string name = test.param.fixture;
      for (char& c : name)
        if (c == '/') c = '_';
      return name;
    });

TEST(FaultReport, TheProductRunHasNone) {
  // Standard error joins the pipe before standard output is dropped; the other order would discard
  // both. The search is for the bare word, so "default" anywhere in the report would fail it too.
  const auto run = simtest::RunCommand(Fwsim("--report '" FW_IMAGE "' 2>&1 >/dev/null"));
  EXPECT_EQ(run.out.find("fault"), std::string::npos) << run.out;
}

TEST(FaultTrace, NamesTheAddressOfTheBusError) {
  const auto run = simtest::RunCommand(Fwsim("--trace '" + simtest::Fixture("report_precise_bus") + "' 2>&1"));
  EXPECT_NE(run.out.find("  bus error at address 0x30000000 at FaultSite\n"), std::string::npos) << run.out;
  const auto imprecise = simtest::RunCommand(Fwsim("--trace '" + simtest::Fixture("report_imprecise_bus") + "' 2>&1"));
  EXPECT_NE(imprecise.out.find("bus error, imprecise: write to 0x30000000 (0x30000000)"), std::string::npos)
      << imprecise.out;
}

// ---- The report for machines ----------------------------------------------------------------

// The integer after `before` in the prose report.
std::uint64_t After(const std::string& text, const std::string& before) {
  const auto at = text.find(before);
  EXPECT_NE(at, std::string::npos) << before << "\n" << text;
  // stoull stops at the first character that is not a digit, so "1234, " gives 1234. A missing
  // label has already failed the test, and returning 0 lets the remaining comparisons still run.
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + before.size()));
}

struct Both {
  std::string prose;
  nlohmann::json json;
  int status;
};
Both Report(const std::string& elf, const std::string& more = "") {
  // The JSON on standard output, the prose report on standard error, then both in one stream.
  const auto run = simtest::RunCommand(Fwsim(more + " --report --report-json - '" + elf + "' 2>&1"));
  Both b{run.out, nullptr, run.status};
  const auto brace = run.out.find("\n{");
  EXPECT_NE(brace, std::string::npos) << run.out;
  // `brace` is the position of the newline before the object, so the text starts one later and
  // must fit on one line. With newlines at 10 and 50, substr(11, 40) takes 11 to 50; the closing
  // newline is whitespace to the parser.
  if (brace != std::string::npos) b.json = nlohmann::json::parse(run.out.substr(brace + 1, run.out.find('\n', brace + 1) - brace));
  return b;
}

TEST(JsonReport, HoldsTheProseReportsFactsForTheProductRun) {
  const Both b = Report(FW_IMAGE);
  const auto& j = b.json;
  EXPECT_EQ(j["report_version"], 1);
  EXPECT_EQ(j["outcome"], "parked_after_main");
  EXPECT_EQ(j["exit_status"], b.status);
  EXPECT_EQ(j["stop"]["where"], "abort+0x2");
  EXPECT_NE(b.prose.find("  at abort+0x2 (pc 0x" + sim::Hex(j["stop"]["pc"].get<std::uint32_t>()).substr(2)), std::string::npos);
  EXPECT_EQ(j["instructions"], After(b.prose, "instructions executed: "));
  // The instruction count just checked is the label for the cycle count, which follows it in the
  // prose: for a count of 1234 this reads the number after "1234, ".
  EXPECT_EQ(j["cycles"], After(b.prose, j["instructions"].dump() + ", "));
  EXPECT_NE(b.prose.find("simulated time at the stop: " + sim::FormatTime(j["time_ps"].get<sim::Time>()) + "\n"), std::string::npos);
  EXPECT_EQ(j["stack"]["high_water_bytes"], After(b.prose, "stack high-water: "));
  EXPECT_EQ(j["system_clock"]["source"], "PLL");
  EXPECT_EQ(j["system_clock"]["hz"], 50'000'000);
  EXPECT_NE(b.prose.find("PLL selected at " + sim::FormatTime(j["pll"]["selected_at_ps"].get<sim::Time>())), std::string::npos);
  // Stops the test on a wrong size, because indexing a const JSON array past its end is undefined.
  ASSERT_EQ(j["uarts"].size(), 1u);
  EXPECT_EQ(j["uarts"][0]["requested_baud"], 115200);
  EXPECT_EQ(j["wire"]["frames"], After(b.prose, "UART0 wire: "));
  EXPECT_NE(b.prose.find("last stop bit ends at " + sim::FormatTime(j["wire"]["last_stop_ps"].get<sim::Time>())), std::string::npos);
  EXPECT_EQ(j["terminal"]["bytes"], simtest::kExpectedOutput.size());
  EXPECT_EQ(j["terminal"]["framing_errors"], 0);
  EXPECT_TRUE(j["fault"].is_null());
  EXPECT_TRUE(j["events"].empty());
}

TEST(JsonReport, HoldsTheFaultAndTheEvents) {
  const Both b = Report(simtest::Fixture("report_precise_bus"));
  const auto& f = b.json["fault"];
  ASSERT_TRUE(f.is_object()) << b.prose;
  // Rebuilds the start of the prose line from three JSON fields. `cause` has to include the
  // address, since the prose puts "at 0x30000000" between the cause and ", by".
  EXPECT_NE(b.prose.find("fault: " + f["cause"].get<std::string>() + ", by `" + f["instruction"].get<std::string>() +
                         "` at " + f["where"].get<std::string>()),
            std::string::npos)
      << b.prose;
  EXPECT_EQ(f["bfar"], 0x30000000);
  EXPECT_TRUE(f["bfar_valid"]);
  EXPECT_EQ(f["cfsr_decoded"], "BusFault: PRECISERR, BFARVALID");
  EXPECT_EQ(f["stacked_frame"]["pc"], f["pc"]) << "a precise fault stacks its own instruction";
  EXPECT_EQ(b.json["outcome"], "parked_in_handler");

  const Both events = Report(FW_IMAGE, "--inject nmi@100");
  ASSERT_EQ(events.json["events"].size(), 1u) << events.prose;
  EXPECT_EQ(events.json["events"][0]["at_instruction"], 100);
  EXPECT_NE(events.prose.find(events.json["events"][0]["what"].get<std::string>()), std::string::npos);
}

TEST(JsonReport, HoldsTheImagesExit) {
  const Both b = Report(simtest::Fixture("semihosting_hello"), "--semihosting");
  EXPECT_EQ(b.json["outcome"], "exited");
  EXPECT_EQ(b.json["image_exit"]["code"], 3);
  EXPECT_EQ(b.json["exit_status"], 3);
  EXPECT_NE(b.prose.find("fwsim: exited by semihosting: application exit, code 3\n"), std::string::npos) << b.prose;
}

}  // namespace
