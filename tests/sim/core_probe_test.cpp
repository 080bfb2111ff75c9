// The core probes (sim/fixtures/core), run on the board and on QEMU: each
// record is compared word by word with the table (core_probe_table.cpp),
// QEMU's only where the table gives QEMU as the evidence.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>

#include "core_probes.h"
#include "sim_test_support.h"

namespace {

using namespace coreprobe;

std::string ProbePath(const std::string& name) { return simtest::Fixture("core/" + name); }

// Loads each image on first use and keeps it for the life of the process. The returned reference
// stays valid as more images are added, because each one is held by its own pointer.
const sim::ElfImage& ProbeImage(const std::string& name) {
  static std::map<std::string, std::unique_ptr<sim::ElfImage>> images;
  auto& image = images[name];
  if (!image) image = std::make_unique<sim::ElfImage>(sim::ElfImage::Load(ProbePath(name)));
  return *image;
}

// With a symbol, the word's value is an offset from that symbol's address in the probe's own
// image, so the table survives relinking. An unknown symbol fails the test but does not stop it:
// the function returns a value, so it cannot use ASSERT, and goes on with address 0.
std::uint32_t Expected(const Probe& p, const Word& w) {
  if (w.symbol == nullptr) return w.value;
  const auto address = ProbeImage(p.name).symbol_table().Address(w.symbol);
  EXPECT_TRUE(address.has_value()) << p.name << " has no symbol " << w.symbol;
  return address.value_or(0) + w.value;
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// Compares a record with the table; on the second model only its Qemu rows.
void Compare(const Probe& p, const std::vector<std::uint32_t>& record, bool qemu_rows_only) {
  // The lengths must match before the loop indexes both sides. A failed ASSERT leaves only this
  // function, not the test that called it.
  ASSERT_EQ(record.size(), p.record.size()) << p.name << ": the record has another length";
  for (std::size_t i = 0; i < record.size(); ++i) {
    const Word& w = p.record[i];
    if (qemu_rows_only && w.evidence != Evidence::Qemu) continue;
    // The mask is applied to both sides, so bits outside it may hold anything. Comparing text
    // makes a failure print in hex.
    EXPECT_EQ(Hex(record[i] & w.mask), Hex(Expected(p, w) & w.mask)) << p.name << " word " << i << ": " << w.reason;
  }
}

class CoreProbe : public ::testing::TestWithParam<Probe> {};

TEST_P(CoreProbe, RecordsWhatTheArchitectureDefines) {
  const Probe& p = GetParam();
  sim::Options options;
  // Bounds a probe that never reaches its end; such a run then fails the check of its outcome
  // below.
  options.max_instructions = 2'000'000;
  options.inject = p.inject;
  const auto run = simtest::RunImage(ProbeImage(p.name), options);
  switch (p.end) {
    case End::Done:
      ASSERT_EQ(run.result.symbol, "probe_done") << sim::Describe(run.result.outcome) << " at " << run.result.where
                                                 << " " << run.result.message;
      break;
    case End::LockedUp: ASSERT_EQ(run.result.outcome, sim::Outcome::LockedUp) << run.result.where; break;
    case End::Asleep: ASSERT_EQ(run.result.outcome, sim::Outcome::Asleep) << run.result.where; break;
  }
  // The record is a count word followed by that many words. It is read for probes that lock up or
  // sleep too, as they store their findings before they end.
  const auto count_bytes = run.board->ReadMemory(kRecord, 4);
  std::uint32_t count = 0;
  std::memcpy(&count, count_bytes.data(), 4);
  // The count comes from the probe's memory and may be garbage after a failure, so it is checked
  // before it sizes the next read.
  ASSERT_LE(count, 128u);
  const auto bytes = run.board->ReadMemory(kRecord + 4, 4 * count);
  std::vector<std::uint32_t> record(count);
  std::memcpy(record.data(), bytes.data(), bytes.size());
  Compare(p, record, false);
}

// GoogleTest builds the test names from the probe names, which must therefore be unique and
// consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Board, CoreProbe, ::testing::ValuesIn(Probes()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- The second opinion ---------------------------------------------------------------
// QEMU runs the probe under its gdbstub (on a pipe, no port); gdb stops at
// probe_done and prints the record. A lock-up ends QEMU with its own
// message; a core asleep for good is still in its wfi when gdb interrupts.

struct QemuRun {
  bool reached_done = false;
  std::vector<std::uint32_t> record;
  std::string log;
};

// With interrupt_after, gdb stops the target after that many seconds if it
// has not reached probe_done by then.
QemuRun RunOnQemu(const std::string& elf, const char* interrupt_after = nullptr) {
  const std::string qemu = "qemu-system-arm -M mps2-an386 -display none -monitor none -serial none";
  // The timer fires on a Python thread, but gdb may only be driven from its own, hence the
  // post_event around the interrupt.
  const std::string timer =
      interrupt_after == nullptr
          ? std::string()
          : std::string(" -ex 'python import threading; threading.Timer(") + interrupt_after +
                ", lambda: gdb.post_event(lambda: gdb.execute(\"interrupt\"))).start()'";
  // gdb starts QEMU itself, and -S holds the processor until the breakpoint is set. The count read
  // from 0x20001000 is formatted into the x command by eval. These addresses repeat kRecord and
  // must change along with it. The outer timeout kills a session that hangs.
  const std::string command =
      "timeout -s KILL 30 gdb-multiarch -nx -batch -q " + elf + " -ex 'set pagination off'" +
      " -ex 'target remote | exec " + qemu + " -S -gdb stdio -kernel " + elf + " 2>/dev/null'" +
      " -ex 'break probe_done'" + timer + " -ex 'continue'" +
      " -ex 'printf \"record %u\\n\", *(unsigned*)0x20001000'" +
      " -ex 'eval \"x/%uwx 0x20001004\", *(unsigned*)0x20001000' -ex kill 2>&1";
  QemuRun r;
  r.log = simtest::RunCommand(command).out;
  // The comma matters: gdb prints "Breakpoint 1 at" when it sets the breakpoint and "Breakpoint 1,
  // " when the program stops there.
  r.reached_done = r.log.find("Breakpoint 1, ") != std::string::npos;
  std::istringstream lines(r.log);
  // Matches gdb's memory dump lines and captures the words without the address: "0x20001004:
  // 0x00000001 0x00000002" adds 1 and 2 to the record. The separate "record" line does not match.
  const std::regex words("^0x2000[0-9a-f]{4}:((\\s+0x[0-9a-f]{8})+)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, words)) continue;
    std::istringstream ws(m[1].str());
    for (std::string w; ws >> w;) r.record.push_back(static_cast<std::uint32_t>(std::stoul(w, nullptr, 16)));
  }
  return r;
}

bool LocksUpOnQemu(const std::string& elf) {
  // A lock-up is fatal to QEMU, which exits with its message; otherwise the timeout ends it after
  // five seconds and the text is not found.
  const auto run = simtest::RunCommand("timeout 5 qemu-system-arm -M mps2-an386 -display none -monitor none "
                                       "-serial none -d int -kernel " + elf + " 2>&1");
  return run.out.find("Lockup") != std::string::npos;  // "qemu: fatal: Lockup: can't escalate ..." 
}

class CoreProbesOnQemu : public ::testing::TestWithParam<Probe> {};

TEST_P(CoreProbesOnQemu, AgreeWhereTheTableSaysSo) {
  const Probe& p = GetParam();
#ifndef FW_QEMU_SECOND_OPINION
  GTEST_SKIP() << "the second opinion runs in the normal build only";
#endif
  if (simtest::RunCommand("command -v qemu-system-arm gdb-multiarch >/dev/null && echo yes").out.empty())
    GTEST_SKIP() << "qemu-system-arm or gdb-multiarch missing (scripts/deps.sh installs them)";
  // The table's reason becomes the skip message, so the test report shows why this probe has no
  // second opinion.
  if (p.qemu_differs != nullptr) GTEST_SKIP() << p.qemu_differs;
  const std::string elf = ProbePath(p.name);
  switch (p.end) {
    case End::LockedUp:
      EXPECT_TRUE(LocksUpOnQemu(elf)) << "QEMU did not report a lock-up";
      return;
    case End::Asleep: {
      // A sleeping core never reaches the breakpoint, so the timer has to stop it. SIGINT in the
      // log shows that the program was still running after 1.5 seconds.
      const QemuRun run = RunOnQemu(elf, "1.5");
      EXPECT_NE(run.log.find("SIGINT"), std::string::npos) << run.log;
      EXPECT_FALSE(run.reached_done) << "QEMU woke up: " << run.log;
      return;
    }
    case End::Done: {
      const QemuRun run = RunOnQemu(elf);
      // Without the stop at probe_done the dumped memory may be half written, so it is not
      // compared.
      ASSERT_TRUE(run.reached_done) << run.log;
      Compare(p, run.record, true);
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SecondOpinion, CoreProbesOnQemu, ::testing::ValuesIn(Probes()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
