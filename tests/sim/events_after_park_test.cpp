// Requested events that come after the image has parked: the board runs on
// in the park loop, as the device would, so an injection is taken there and
// a reset starts a second run; every event is listed with its time, and one
// the run never reached is listed as such.
#include <gtest/gtest.h>

#include "sim_test_support.h"

namespace {

using simtest::Image;
using simtest::RunImage;
using K = sim::Injection::Kind;

std::uint64_t ParkedAt() {
  static const std::uint64_t at = RunImage(Image()).result.instructions;
  return at;
}

// Well after the product image has parked and its UART has sent the last
// bytes of its FIFO (16 frames of about 87 us, 70,000 instructions at 50 MHz):
// a reset before that would cut them off, as on the device.
const std::uint64_t kAfterPark = ParkedAt() + 200000;

TEST(EventsAfterPark, TheImageParksLongBeforeTheEvents) {
  const auto run = RunImage(Image());
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedAfterMain);
  EXPECT_EQ(run.result.instructions, ParkedAt()) << "the same image runs the same way each time";
}

TEST(EventsAfterPark, AnInjectionAfterTheParkIsTakenInTheParkLoop) {
  sim::Options options;
  options.inject.push_back({K::Nmi, 0, kAfterPark});
  const auto run = RunImage(Image(), options);
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedInHandler);
  EXPECT_EQ(run.result.symbol, "NmiSR");
  EXPECT_EQ(run.board->wire0(), simtest::kExpectedOutput);
  ASSERT_EQ(run.result.events.size(), 2u);
  EXPECT_EQ(run.result.events[0].at, ParkedAt());
  EXPECT_NE(run.result.events[0].what.find("parked at abort"), std::string::npos) << run.result.events[0].what;
  EXPECT_EQ(run.result.events[1].at, kAfterPark);
  EXPECT_EQ(run.result.events[1].what, "NMI injected at abort+0x2, taken");
}

TEST(EventsAfterPark, AResetAfterTheParkStartsASecondRun) {
  sim::Options options;
  options.reset_after = kAfterPark;
  const auto run = RunImage(Image(), options);
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedAfterMain);
  EXPECT_EQ(run.board->resets(), 1u);
  EXPECT_EQ(run.board->wire0(), simtest::kExpectedOutput + simtest::kExpectedOutput);
  // The second run takes as long as the first: the same image from reset.
  EXPECT_EQ(run.result.instructions, kAfterPark + ParkedAt());
  ASSERT_EQ(run.result.events.size(), 2u);
  EXPECT_EQ(run.result.events[1].at, kAfterPark);
  EXPECT_EQ(run.result.events[1].what, "reset at abort+0x2");
  // The second run's clock set-up powers the PLL again; the history keeps
  // the first lock, so its lock time is not a difference across the runs.
  const sim::PllHistory& pll = run.board->sysctl().pll_history();
  ASSERT_TRUE(pll.powered_at && pll.locked_at);
  EXPECT_EQ(*pll.locked_at - *pll.powered_at, sim::kPllLockTime);
}

TEST(EventsAfterPark, UntilAfterAResetAfterTheParkStopsInTheSecondRun) {
  sim::Options options;
  options.reset_after = kAfterPark;
  options.until = "main";
  const auto run = RunImage(Image(), options);
  EXPECT_EQ(run.result.outcome, sim::Outcome::UntilReached);
  EXPECT_EQ(run.result.where, "main");
  EXPECT_GT(run.result.instructions, kAfterPark);
  EXPECT_EQ(run.board->wire0(), simtest::kExpectedOutput);
}

TEST(EventsAfterPark, EachOfSeveralEventsIsTakenInTurn) {
  // An NMI parks the core in its handler; a reset leaves the handler for a
  // second run; a BusFault after that parks it in FaultISR.
  sim::Options options;
  options.inject.push_back({K::Nmi, 0, kAfterPark});
  options.reset_after = 2 * kAfterPark;
  options.inject.push_back({K::BusFault, 0, 3 * kAfterPark});
  const auto run = RunImage(Image(), options);
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedInHandler);
  EXPECT_EQ(run.result.symbol, "FaultISR");
  EXPECT_EQ(run.board->wire0(), simtest::kExpectedOutput + simtest::kExpectedOutput);
  std::vector<std::pair<std::uint64_t, std::string>> events;
  for (const sim::Event& e : run.result.events) events.emplace_back(e.at.value_or(0), e.what.substr(0, 30));
  const std::vector<std::pair<std::uint64_t, std::string>> expected = {
      {ParkedAt(), "parked at abort+0x2 (Thread mo"},
      {kAfterPark, "NMI injected at abort+0x2, tak"},
      {kAfterPark + 1, "parked at NmiSR (NMI); running"},  // NmiSR is a branch to itself
      {2 * kAfterPark, "reset at NmiSR"},
      {2 * kAfterPark + ParkedAt(), "parked at abort+0x2 (Thread mo"},
      {3 * kAfterPark, "imprecise bus error injected a"}};
  EXPECT_EQ(events, expected);
}

TEST(EventsAfterPark, AnEventPastTheLimitIsListedAsNeverCome) {
  sim::Options options;
  options.max_instructions = kAfterPark;
  options.inject.push_back({K::Irq, 5, 2 * kAfterPark});
  options.reset_after = 3 * kAfterPark;
  const auto run = RunImage(Image(), options);
  EXPECT_EQ(run.result.outcome, sim::Outcome::LimitReached);
  EXPECT_EQ(run.result.instructions, kAfterPark);
  ASSERT_EQ(run.result.events.size(), 3u);
  EXPECT_FALSE(run.result.events[1].at);
  EXPECT_EQ(run.result.events[1].what, "IRQ 5 injection after " + std::to_string(2 * kAfterPark) + " instructions");
  EXPECT_FALSE(run.result.events[2].at);
  EXPECT_EQ(run.result.events[2].what, "reset after " + std::to_string(3 * kAfterPark) + " instructions");
}

TEST(EventsAfterPark, WithoutEventsTheRunEndsAtThePark) {
  const auto run = RunImage(Image());
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedAfterMain);
  EXPECT_TRUE(run.result.events.empty());
}

TEST(EventsAfterPark, TheReportListsEachEventAndWhen) {
  const std::string at = std::to_string(kAfterPark);
  const auto run = simtest::RunCommand("'" FWSIM "' --report --inject nmi@" + at + " --inject irq3@99999999 '" FW_IMAGE
                                       "' 2>&1 >/dev/null");
  EXPECT_EQ(run.status, 3) << "the limit comes before the second injection";
  EXPECT_NE(run.out.find("  events:\n    after " + std::to_string(ParkedAt()) + " instructions, "), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("    after " + at + " instructions, "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(": NMI injected at abort+0x2, taken\n"), std::string::npos);
  EXPECT_NE(run.out.find("    never came, the run ended first: IRQ 3 injection after 99999999 instructions\n"),
            std::string::npos);
}

}  // namespace
