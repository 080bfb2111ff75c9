// A run that prints for ever: the bytes stream to standard output as they
// come, and fwsim's memory stays bounded however long the run is. The bound
// is an address-space limit on the process, found for a short run of the
// same fixture and then held for one eighty times as long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "sim/cli/exit_codes.h"
#include "sim_test_support.h"
#include "tests/address_sanitizer.h"

namespace {

const std::string kLine = "the line that never ends\r\n";  // what the fixture prints, again and again

struct LimitedRun {
  int status = -1;  // exit status, -1 when it did not exit
  std::uint64_t bytes = 0;
  bool all_lines = true;  // every byte the fixture's line, in order
};

// fwsim on the fixture for `instructions`, its address space limited to
// `limit` bytes, its standard output read here as it comes.
LimitedRun RunUnderLimit(rlim_t limit, std::uint64_t instructions) {
  const std::string count = std::to_string(instructions), image = simtest::Fixture("print_forever");
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit r{limit, limit};
    const int null = open("/dev/null", O_WRONLY);
    if (setrlimit(RLIMIT_AS, &r) != 0 || dup2(out[1], 1) < 0 || dup2(null, 2) < 0) _exit(127);
    close(out[0]);
    execl(FWSIM, FWSIM, "--max-instructions", count.c_str(), image.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  LimitedRun run;
  char buf[65536];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i, ++run.bytes)
      run.all_lines &= buf[i] == kLine[run.bytes % kLine.size()];
  }
  close(out[0]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return {};
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(EndlessOutput, StreamsWithinTheAddressSpaceOfAShortRun) {
  if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space; the normal build holds the bound";
  constexpr std::uint64_t kShort = 100'000, kLong = 80 * kShort;
  constexpr rlim_t kMiB = rlim_t{1} << 20;
  // The smallest limit, to the MiB, under which the short run reaches its end.
  rlim_t low = 16 * kMiB, high = 16384 * kMiB;
  ASSERT_EQ(RunUnderLimit(high, kShort).status, sim::kExitLimitReached);
  while (high - low > kMiB) {
    const rlim_t mid = low + (high - low) / 2 / kMiB * kMiB;
    (RunUnderLimit(mid, kShort).status == sim::kExitLimitReached ? high : low) = mid;
  }
  // Kept, the long run's output alone (about 120 bytes of records per byte
  // printed) would pass this margin many times over.
  constexpr rlim_t kMargin = 16 * kMiB;
  const LimitedRun run = RunUnderLimit(high + kMargin, kLong);
  EXPECT_EQ(run.status, sim::kExitLimitReached) << "limit " << (high + kMargin) / kMiB << " MiB";
  EXPECT_GT(run.bytes, kLong / 100);
  EXPECT_TRUE(run.all_lines);
  std::printf("short run's address space: %llu MiB; the long run printed %llu bytes within %llu MiB\n",
              static_cast<unsigned long long>(high / kMiB), static_cast<unsigned long long>(run.bytes),
              static_cast<unsigned long long>((high + kMargin) / kMiB));
}

}  // namespace
