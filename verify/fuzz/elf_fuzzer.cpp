// libFuzzer harness of the simulator's ELF loader.
//
// Input: the bytes of a file. The loader either refuses them with a BadImage,
// whose message is one line naming the input, or returns an image that keeps
// the loader's promises: at least one segment, each segment's bytes inside
// flash or SRAM, no two segments overlapping, symbols sorted by address and
// found by their names. Any other exception, a crash or a sanitizer report is
// a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "platform/device_map.h"
#include "sim/elf_image.h"

namespace {

constexpr const char* kName = "input";

// A broken promise is a finding: say which, then crash for libFuzzer.
#define CHECK(condition)                                              \
  do {                                                                \
    if (!(condition)) {                                               \
      std::fprintf(stderr, "elf_fuzzer: broken: %s\n", #condition); \
      std::abort();                                                   \
    }                                                                 \
  } while (false)

bool Inside(std::uint64_t begin, std::uint64_t size, std::uint32_t base, std::uint32_t region_size) {
  return begin >= base && begin + size <= std::uint64_t{base} + region_size;
}

void CheckImage(const sim::ElfImage& image) {
  const auto& segments = image.segments();
  CHECK(!segments.empty());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    CHECK(!s.bytes.empty());
    CHECK(Inside(s.paddr, s.bytes.size(), dev::kFlashBase, dev::kFlashSize) ||
          Inside(s.paddr, s.bytes.size(), dev::kSramBase, dev::kSramSize));
    for (std::size_t j = 0; j < i; ++j) {
      const auto& t = segments[j];
      CHECK(s.paddr + s.bytes.size() <= t.paddr || t.paddr + t.bytes.size() <= s.paddr);
    }
  }
  const auto& symbols = image.symbols();
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    CHECK(!symbols[i].name.empty() && !symbols[i].readable.empty());
    if (i > 0) CHECK(symbols[i - 1].address <= symbols[i].address);
  }
  if (!symbols.empty()) CHECK(image.Find(symbols.back().name) != nullptr);
  CHECK(!image.Describe(image.entry()).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    CheckImage(sim::ElfImage::Parse(std::span<const std::uint8_t>(data, size), kName));
  } catch (const sim::BadImage& e) {
    const std::string what = e.what();
    CHECK(what.rfind(std::string(kName) + ": ", 0) == 0);
    CHECK(what.find('\n') == std::string::npos);
  }
  return 0;
}
