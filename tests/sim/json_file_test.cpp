// The JSON output files: strings escaped so that any name (a symbol, an
// image's file name) leaves the file valid JSON, and exact microseconds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/cli/json_file.h"

namespace sim {
namespace {

TEST(JsonFile, QuotesAnyTextAsValidJson) {
  EXPECT_EQ(JsonFile::Quote("main+0x2"), "\"main+0x2\"");
  EXPECT_EQ(JsonFile::Quote("a\"b\\c\n"), "\"a\\\"b\\\\c\\n\"");
  // A byte that is not UTF-8 (a file name, say) becomes U+FFFD instead of breaking the file.
  const std::string quoted = JsonFile::Quote(std::string("fw\x80.elf"));
  EXPECT_EQ(nlohmann::json::parse(quoted).get<std::string>(), "fw\xEF\xBF\xBD.elf");
}

TEST(JsonFile, WritesMicrosecondsExactly) {
  EXPECT_EQ(JsonFile::Microseconds(1513 * kMicrosecond + 312'500), "1513.3125");
  EXPECT_EQ(JsonFile::Microseconds(2 * kMicrosecond), "2");
}

}  // namespace
}  // namespace sim
