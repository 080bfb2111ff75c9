// The image's bounds, in counts that do not depend on the machine, and the
// measuring tools of the bench: the peer, the profile and the flash split.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "bench/footprint.h"
#include "bench/goals.h"
#include "sim/board.h"
#include "sim/elf_image.h"
#include "sim/profile.h"

namespace {

const std::string kImage = FW_IMAGE_DIR "/fwcal.elf";
const std::string kPeer = FW_IMAGE_DIR "/bench/peer/peer.elf";

// The 57 bytes of a run.
const std::string kExpectedOutput =
    "First test"
    " 2-28-2020 23:59\r\n"
    "Second test"
    " 3- 1-2020  0:00\r\n";

struct ImageRun {
  sim::Result result;
  std::uint32_t stack;
  std::string wire;
};
ImageRun RunImage(const std::string& path) {
  const sim::ElfImage image = sim::ElfImage::Load(path);
  sim::Board board(image, sim::Options{});
  const sim::Result result = board.Run();
  return ImageRun{result, board.StackHighWater(), board.wire0()};
}

// The bounds hold the image to the figures it has reached (bench/goals.h);
// bench/run shows the goals beside them.
TEST(Bounds, ImageFlash) { EXPECT_LE(bench::MeasureFootprint(kImage).flash, bench::kFlashGoal.reached); }

TEST(Bounds, StackHighWater) { EXPECT_LE(RunImage(kImage).stack, bench::kStackGoal.reached); }

// From reset to parking, less what the clock set-up spends polling for the
// oscillator and the PLL, which depends on the board's lock times.
TEST(Bounds, InstructionsOutsideTheClockWaits) {
  const sim::ElfImage image = sim::ElfImage::Load(kImage);
  sim::Board board(image, sim::Options{});
  sim::Profiler profiler(board.engine(), image);
  const sim::Result result = board.Run();
  ASSERT_EQ(result.outcome, sim::Outcome::ParkedAfterMain);
  const std::uint64_t waits = bench::ClockWaitInstructions(profiler);
  ASSERT_EQ(profiler.CallCosts(bench::kClockWaitFunction).size(), 2u);  // oscillator, then PLL
  EXPECT_LE(result.instructions - waits, bench::kInstructionGoal.reached);
}

TEST(Peer, PrintsTheSame57BytesAndParksInExit) {
  const ImageRun run = RunImage(kPeer);
  EXPECT_EQ(run.wire, kExpectedOutput);
  EXPECT_EQ(run.result.outcome, sim::Outcome::ParkedElsewhere);
  EXPECT_EQ(run.result.where, "_exit");
}

TEST(Profile, AccountsForEveryInstructionOfTheRun) {
  const sim::ElfImage image = sim::ElfImage::Load(kImage);
  sim::Board board(image, sim::Options{});
  sim::Profiler profiler(board.engine(), image);
  board.Run();
  const auto rows = profiler.Rows();
  ASSERT_FALSE(rows.empty());
  // The reset handler is where the run starts: it includes everything.
  EXPECT_EQ(rows.front().function, "ResetISR");
  EXPECT_EQ(rows.front().inclusive, profiler.total());
  const auto self = std::accumulate(rows.begin(), rows.end(), std::uint64_t{0},
                                    [](std::uint64_t n, const sim::Profiler::Row& r) { return n + r.self; });
  EXPECT_EQ(self, profiler.total());
  EXPECT_LE(board.instructions() - profiler.total(), 1u);  // the park instruction may stop before the hook
}

TEST(Profile, CountsCalleesInsideTheirCallers) {
  const sim::ElfImage image = sim::ElfImage::Load(kImage);
  sim::Board board(image, sim::Options{});
  sim::Profiler profiler(board.engine(), image);
  board.Run();
  const auto gmtime = profiler.CallCosts("__gmtime32");
  const auto localtime = profiler.CallCosts("__localtime32");
  const auto mktime = profiler.CallCosts("__mktime32");
  ASSERT_EQ(gmtime.size(), 2u);
  ASSERT_EQ(localtime.size(), 2u);
  ASSERT_EQ(mktime.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_GT(gmtime[i], localtime[i]);
    EXPECT_GT(localtime[i], mktime[i]);
  }
  EXPECT_EQ(profiler.CallCosts("UARTprintf").size(), 4u);  // two captions, two date lines
  for (const auto& row : profiler.Rows()) {
    if (row.function == "__gmtime32") {
      EXPECT_EQ(row.inclusive, gmtime[0] + gmtime[1]);
    }
  }
}

TEST(Footprint, ModulesByInputFile) {
  struct Case {
    const char* file;
    const char* module;
  };
  const Case cases[] = {
      {"CMakeFiles/fwcal.dir/startup.cpp.obj", "start-up and vectors"},
      {"CMakeFiles/peer.dir/peer_startup.cpp.obj", "start-up and vectors"},
      {"CMakeFiles/fwcal.dir/uartstdio.cpp.obj", "console"},
      {"CMakeFiles/fwcal.dir/time/mktime.cpp.obj", "calendar"},
      {"CMakeFiles/fwcal.dir/platform/device/rom_calls.cpp.obj", "platform"},
      {"CMakeFiles/fwcal.dir/main.cpp.obj", "application"},
      {"CMakeFiles/fwcal.dir/console_setup.cpp.obj", "application"},
      {"CMakeFiles/peer.dir/peer_main.cpp.obj", "application"},
      {"CMakeFiles/peer.dir/peer_setup.cpp.obj", "application"},
      {"/usr/lib/arm-none-eabi/lib/libc_nano.a(lib_a-gmtime_r.o)", "calendar"},
      {"/usr/lib/arm-none-eabi/lib/libc_nano.a(lib_a-nano-vfprintf_i.o)", "console"},
      {"/usr/lib/arm-none-eabi/lib/libc_nano.a(lib_a-memmove.o)", "C library"},
      {"/usr/lib/gcc/arm-none-eabi/12.2.1/libgcc.a(_udivmoddi4.o)", "C library"},
  };
  for (const Case& c : cases) EXPECT_EQ(bench::ModuleOf(c.file), c.module) << c.file;
}

TEST(Footprint, ModulesAddUpToTheImage) {
  for (const std::string& path : {kImage, kPeer}) {
    const bench::Footprint fp = bench::MeasureFootprint(path);
    std::uint32_t sum = 0;
    for (const auto& [module, bytes] : fp.flash_by_module) sum += bytes;
    EXPECT_EQ(sum, fp.flash) << path;
    EXPECT_GT(fp.flash_by_module.at("start-up and vectors"), 620u) << path;  // the table alone is 620
  }
}

}  // namespace
