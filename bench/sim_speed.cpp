// sim_speed: how fast fwsim's board runs the image's own code, against the
// emulator alone. Both run the cost fixture's mktime on one long record (a
// day count walked one month a pass) from the same state: the board through
// Board::Call, with everything it counts and checks; then a bare engine, the
// same flash and SRAM copied in, no hook at all, stopped at the return
// address. The board's instruction count is the work; each side's rate is
// that count over its own wall time, and the ratio is board over bare. Each
// run builds a fresh board and times both sides back to back, pinned to the
// core the program started on; the figures printed are the medians of the
// runs, the ratio beside the goal (bench/goals.h).
#include <CLI/CLI.hpp>
#include <sched.h>

#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/goals.h"
#include "sim/board.h"
#include "sim/elf_image.h"
#include "sim/memory_map.h"
#include "sim/rom_model.h"
#include "time/caltime.h"
#include "tools/command_line.h"

namespace {

constexpr const char* kFunction = "__mktime32";
constexpr std::int32_t kDefaultDays = 1 << 28;  // about 1.4 * 10^8 instructions

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// January 1900 with tm_mday `days`: mktime walks it one month a pass.
fwtime::tm Record(std::int32_t days) { return fwtime::tm{0, 0, 0, days, 0, 0, 0, 0, 0}; }

// The record in SRAM below the stack the call gets, as the ABI lays out a tm.
struct CallSetup {
  std::uint32_t record = 0, sp = 0, function = 0;
};

CallSetup Place(sim::Board& board, std::int32_t days) {
  const fwtime::tm t = Record(days);
  CallSetup s;
  s.sp = (sim::kSram.base + sim::kSram.size - 256) & ~7u;
  s.record = s.sp + 64;
  const sim::Symbol* f = board.symbols().Find(kFunction);
  if (f == nullptr) throw std::runtime_error(std::string("the image has no function ") + kFunction);
  s.function = f->address & ~1u;
  board.engine().Write(s.record, &t, sizeof t);
  return s;
}

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

// The emulator alone: the board's flash and SRAM as they are now, registers
// as the call sets them, no hook.
double BareRun(const sim::Board& board, const sim::ElfImage& image, const CallSetup& s, std::int32_t days,
               std::uint32_t* r0) {
  uc_engine* uc = nullptr;
  Check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc), "uc_open");
  Check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "cpu model");
  Check(uc_mem_map(uc, sim::kFlash.base, sim::kFlash.size, UC_PROT_READ | UC_PROT_EXEC), "map flash");
  Check(uc_mem_map(uc, sim::kSram.base, sim::kSram.size, UC_PROT_ALL), "map SRAM");
  Check(uc_mem_map(uc, sim::kRom.base, sim::kRom.size, UC_PROT_READ | UC_PROT_EXEC), "map ROM");
  for (const sim::Segment& seg : image.segments())
    Check(uc_mem_write(uc, seg.paddr, seg.bytes.data(), seg.bytes.size()), "load");
  const std::vector<std::uint8_t> sram = board.ReadMemory(sim::kSram.base, sim::kSram.size);
  Check(uc_mem_write(uc, sim::kSram.base, sram.data(), sram.size()), "SRAM");
  const fwtime::tm t = Record(days);
  Check(uc_mem_write(uc, s.record, &t, sizeof t), "record");
  const std::uint32_t lr = sim::rom_layout::kReturnSentinel | 1u;
  std::uint32_t sp = s.sp, arg = s.record;
  Check(uc_reg_write(uc, UC_ARM_REG_SP, &sp), "sp");
  Check(uc_reg_write(uc, UC_ARM_REG_LR, &lr), "lr");
  Check(uc_reg_write(uc, UC_ARM_REG_R0, &arg), "r0");
  const auto start = std::chrono::steady_clock::now();
  Check(uc_emu_start(uc, s.function | 1u, sim::rom_layout::kReturnSentinel, 0, 0), "run");
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  std::uint32_t pc = 0;
  uc_reg_read(uc, UC_ARM_REG_PC, &pc);
  uc_reg_read(uc, UC_ARM_REG_R0, r0);
  uc_close(uc);
  if (pc != sim::rom_layout::kReturnSentinel) throw std::runtime_error("the bare run did not return");
  return seconds;
}

struct Timing {
  std::uint64_t instructions = 0;
  double board_s = 0, bare_s = 0;
};

// One run: a fresh board from reset to main, the call on it, then the bare engine.
Timing RunOnce(const sim::ElfImage& image, bool every_instruction, std::int32_t days) {
  sim::Options options;
  options.until = "main";
  options.every_instruction = every_instruction;
  sim::Board board(image, options);
  if (board.Run().outcome != sim::Outcome::UntilReached) throw std::runtime_error("the fixture never reached main");
  const CallSetup setup = Place(board, days);

  sim::FunctionCall call;
  call.address = setup.function;
  call.args[0] = setup.record;
  call.sp = setup.sp;
  call.max_instructions = std::numeric_limits<std::uint64_t>::max() / 2;
  const std::uint64_t before = board.instructions();
  const auto start = std::chrono::steady_clock::now();
  const sim::CallResult result = board.Call(call);
  Timing t;
  t.board_s = Seconds(std::chrono::steady_clock::now() - start);
  if (!result.returned) throw std::runtime_error("the call on the board did not return: " + result.run.where);
  t.instructions = board.instructions() - before;

  std::uint32_t bare_r0 = 0;
  t.bare_s = BareRun(board, image, setup, days, &bare_r0);
  if (bare_r0 != result.r0) throw std::runtime_error("the bare run returned another result");
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Pins the process to the core it runs on, so that both sides of every run
// share one core's caches and clock.
int PinToThisCore() {
  const int cpu = sched_getcpu();
  if (cpu < 0) return -1;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(static_cast<unsigned>(cpu), &set);
  return sched_setaffinity(0, sizeof set, &set) == 0 ? cpu : -1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"fwsim's board against the bare emulator on the cost fixture's mktime"};
  std::string path = std::string(FW_IMAGE_DIR) + "/bench/fixture/mktime_cost.elf";
  std::int32_t days = kDefaultDays;
  bool every_instruction = false;
  unsigned runs = 7;
  app.add_option("--image", path, "the cost fixture's ELF");
  app.add_option("--days", days, "tm_mday of the record (January 1900): the length of the walk")
      ->check(cmdline::Number<std::int32_t>(1))
      ->capture_default_str();
  app.add_flag("--every-instruction", every_instruction,
               "run the board with every instruction hooked, as a debugger or watched writes make it: the speed of "
               "its per-instruction path");
  app.add_option("--runs", runs, "runs of both sides; the medians are printed")
      ->check(cmdline::Number<unsigned>(1))
      ->capture_default_str();
  if (const auto status = cmdline::Parse(app, argc, argv)) return *status;
  try {
    const sim::ElfImage image = sim::ElfImage::Load(path);
    const int cpu = PinToThisCore();
    std::uint64_t n = 0;
    std::vector<double> board_s, bare_s, ratios;
    for (unsigned i = 0; i < runs; ++i) {
      const Timing t = RunOnce(image, every_instruction, days);
      if (i > 0 && t.instructions != n) throw std::runtime_error("the runs counted different instructions");
      n = t.instructions;
      board_s.push_back(t.board_s);
      bare_s.push_back(t.bare_s);
      ratios.push_back(t.bare_s / t.board_s);
    }
    const double board = Median(board_s), bare = Median(bare_s), ratio = Median(ratios);
    std::printf("%s on tm_mday %" PRId32 ": %" PRIu64 " instructions, median of %u runs%s\n", kFunction, days, n, runs,
                cpu >= 0 ? (", pinned to CPU " + std::to_string(cpu)).c_str() : "");
    std::printf("  fwsim board   %8.3f s  %7.1f M instructions/s\n", board, static_cast<double>(n) / board / 1e6);
    std::printf("  bare emulator %8.3f s  %7.1f M instructions/s\n", bare, static_cast<double>(n) / bare / 1e6);
    std::printf("  ratio board/bare: %.2f, goal %.2f: %s\n", ratio, bench::kSimulatorSpeedGoal,
                ratio >= bench::kSimulatorSpeedGoal ? "pass" : "short");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sim_speed: %s\n", e.what());
    return 1;
  }
}
