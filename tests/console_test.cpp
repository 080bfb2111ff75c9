// The console: formatter output, the line-feed rule and console selection.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "platform/device_map.h"
#include "platform/host/recorder.h"
#include "utils/uartstdio.h"

namespace {

using host::Call;
// The base addresses select a port's recorded output in host::Wire.
constexpr std::uint32_t kUart0 = dev::uart::kUart0Base;
constexpr std::uint32_t kUart1 = dev::uart::kUart1Base;

class Console : public ::testing::Test {
 protected:
  // Each test starts with the console bound to UART0 and nothing recorded. The second Reset drops
  // the calls made by UARTStdioConfig but not the binding, which the tests rely on when they write
  // without configuring again.
  void SetUp() override {
    host::SetStdoutEcho(false);
    host::Reset();
    UARTStdioConfig(0, 115200, 16000000);
    host::Reset();
  }
};

// What the formatter put on UART0 for one call.
std::string Fmt(const char* format, ...) {
  // Clears the record first, so the returned text comes from this call alone, however many times a
  // test formats.
  host::Reset();
  va_list args;
  va_start(args, format);
  UARTvprintf(format, args);
  va_end(args);
  return host::Wire(kUart0);
}

// The expected text becomes a std::string so that it can hold a zero byte, and the arguments are
// printed as written when a case fails.
#define EXPECT_FMT(expected, ...) EXPECT_EQ(Fmt(__VA_ARGS__), std::string(expected)) << #__VA_ARGS__

TEST_F(Console, NumbersSignsAndBases) {
  EXPECT_FMT("0", "%d", 0);
  EXPECT_FMT("0", "%x", 0);
  EXPECT_FMT("-1", "%d", -1);
  EXPECT_FMT("-2147483648", "%d", INT32_MIN);
  EXPECT_FMT("2147483647", "%i", INT32_MAX);
  EXPECT_FMT("4294967295", "%u", 4294967295u);
  EXPECT_FMT("4294967295", "%u", -1);
  EXPECT_FMT("deadbeef", "%x", 0xDEADBEEFu);
  EXPECT_FMT("deadbeef", "%X", 0xDEADBEEFu);
  EXPECT_FMT("    2000", "%8p", 0x2000u);
  EXPECT_FMT("1000000000", "%u", 1000000000u);
  EXPECT_FMT("10000000", "%x", 0x10000000u);
}

TEST_F(Console, WidthFillAndSign) {
  EXPECT_FMT("  -42", "%5d", -42);
  // With zero fill the sign comes before the zeros, with blanks after them. It counts towards the
  // width either way: 5 less two digits and a sign leaves 2 fill characters.
  EXPECT_FMT("-0042", "%05d", -42);
  EXPECT_FMT(" -5", "%3d", -5);
  EXPECT_FMT("-05", "%03d", -5);
  EXPECT_FMT("-5", "%2d", -5);
  EXPECT_FMT("-5", "%02d", -5);
  EXPECT_FMT("12345", "%1d", 12345);
  EXPECT_FMT("         0", "%10d", 0);  // the "0" after "1" is a width digit
  EXPECT_FMT("5", "%0d", 5);
  EXPECT_FMT("5", "%00d", 5);
  EXPECT_FMT("0000002d", "%08x", 0x2D);
  EXPECT_FMT("00ffffffff", "%010x", 0xFFFFFFFFu);
  EXPECT_FMT(" ffffffff", "%9x", 0xFFFFFFFFu);
}

// Fill is the width less the digits and the sign. Up to 14 characters are written; a larger fill
// is dropped altogether, not cut to 14. So "%15d" of 1 gets 14 blanks and "%16d" of 1 gets none,
// while "%16d" of -5 still gets 14 because the sign takes one place.
TEST_F(Console, FillLimit) {
  EXPECT_FMT(std::string(14, ' ') + "1", "%15d", 1);
  EXPECT_FMT("1", "%16d", 1);
  EXPECT_FMT("9", "%17u", 9);
  EXPECT_FMT(std::string(14, '0') + "7", "%015d", 7);
  EXPECT_FMT("7", "%016d", 7);
  EXPECT_FMT(std::string(14, ' ') + "-5", "%16d", -5);
  EXPECT_FMT("-5", "%20d", -5);
  EXPECT_FMT("-5", "%020d", -5);
  EXPECT_FMT("-01234567890", "%012d", -1234567890);
  EXPECT_FMT("-1234567890", "%010d", -1234567890);
  EXPECT_FMT("5", "%4294967297d", 5);  // the width wraps to 1
}

// The longest fields (14 fill, a sign, 10 digits) come out whole.
TEST_F(Console, FieldsLongerThanTheNumberBuffer) {
  // Each width here leaves exactly 14 to fill: 17 - 3, 25 - 11 and 22 - 8.
  EXPECT_FMT(std::string(14, ' ') + "100", "%17u", 100u);
  EXPECT_FMT(std::string(14, ' ') + "-1234567890", "%25d", -1234567890);
  EXPECT_FMT("-" + std::string(14, '0') + "1234567890", "%025d", -1234567890);
  EXPECT_FMT(std::string(14, '0') + "ffffffff", "%022x", 0xFFFFFFFFu);
}

TEST_F(Console, CharactersStringsAndPercent) {
  EXPECT_FMT("A", "%c", 0x41);
  // Only the low byte is sent: 0x17A becomes 0x7A, "z".
  EXPECT_FMT("z", "%c", 0x17A);
  EXPECT_FMT("B", "%2c", 0x42);
  EXPECT_FMT(std::string(1, '\0'), "%c", 0);
  // A line feed given through %c follows the same rule as one in the format and gains a carriage
  // return.
  EXPECT_FMT("\r\n", "%c", 10);
  EXPECT_FMT("%", "%%");
  EXPECT_FMT("%", "%5%");
  EXPECT_FMT("100% done", "100%% done");
  EXPECT_FMT("-3%A", "%d%%%c", -3, 0x41);
  // Strings are padded on the right, and with blanks even when the width starts with 0.
  EXPECT_FMT("ab   ", "%5s", "ab");
  EXPECT_FMT("ab   ", "%05s", "ab");
  EXPECT_FMT("abc", "%1s", "abc");
  EXPECT_FMT("5%d", "%s", "5%d");
  EXPECT_FMT("(null)", "%s", static_cast<const char*>(nullptr));
  EXPECT_FMT("(null)  ", "%8s", static_cast<const char*>(nullptr));
}

// An unsupported conversion writes "ERROR", takes no argument and formatting goes on.
TEST_F(Console, UnsupportedConversions) {
  EXPECT_FMT("aERRORb", "a%qb");
  // The character after % that is not understood is swallowed, and the rest, "5d", is printed as
  // plain text.
  EXPECT_FMT("ERROR5d", "%-5d", 5);
  EXPECT_FMT("ERROR2d", "%.2d", 5);
  EXPECT_FMT("ERRORd", "%*d", 3, 5);
  EXPECT_FMT("ERRORd", "%ld", 5);
  // The 7 reaches %d, which shows that the bad conversion before it took no argument.
  EXPECT_FMT("ERROR7", "%q%d", 7);
  EXPECT_FMT("abERROR", "ab%");
  EXPECT_FMT("abERROR", "ab%12");
  // f + 2 skips the % and the character after it, leaving the plain text expected behind "ERROR".
  for (const char* f : {"%+d", "% d", "%#x", "%hd"}) EXPECT_EQ(Fmt(f, 1), std::string("ERROR") + (f + 2)) << f;
}

TEST_F(Console, EmptyAndNullFormats) {
  EXPECT_FMT("", "");
  EXPECT_FMT("", static_cast<const char*>(nullptr));
  // Fmt resets the record on each call, so this looks at the null format alone.
  EXPECT_TRUE(host::Calls().empty());
}

TEST_F(Console, DateLinesOnTheWire) {
  EXPECT_FMT(" 2-28-2020 23:59\r\n", "%2d-%2d-%4d %2d:%02d\n", 2, 28, 2020, 23, 59);
  EXPECT_FMT(" 3- 1-2020  0:00\r\n", "%2d-%2d-%4d %2d:%02d\n", 3, 1, 2020, 0, 0);
  EXPECT_FMT("First test", "First test");
}

TEST_F(Console, RawWriteExpandsOnlyLineFeeds) {
  const struct {
    std::string in;
    std::string wire;
  } cases[] = {
      {"a\nb", "a\r\nb"},
      {"\r\n", "\r\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"", ""},
      {std::string("x\0y", 3), std::string("x\0y", 3)},
  };
  for (const auto& c : cases) {
    host::Reset();
    const auto len = static_cast<std::uint32_t>(c.in.size());
    // The result counts the bytes taken from the input, not those sent: "a\nb" returns 3 although
    // 4 go out.
    EXPECT_EQ(UARTwrite(c.in.data(), len), static_cast<std::int32_t>(len));
    EXPECT_EQ(host::Wire(kUart0), c.wire);
  }
}

TEST_F(Console, SelectsEachPortInOrder) {
  const struct {
    std::uint32_t port, periph, base;
  } ports[] = {{0, dev::periph::kUart0, kUart0}, {1, dev::periph::kUart1, kUart1}, {2, dev::periph::kUart2, dev::uart::kUart2Base}};
  for (const auto& p : ports) {
    host::Reset();
    UARTStdioConfig(p.port, 115200, 16000000);
    const std::vector<Call> expected = {
        {"ROM_SysCtlPeripheralPresent", {p.periph}},
        {"ROM_SysCtlPeripheralEnable", {p.periph}},
        {"ROM_UARTConfigSetExpClk", {p.base, 16000000, 115200, dev::uart::kConfig8N1}},
        {"ROM_UARTEnable", {p.base}},
    };
    // Comparing the whole list fixes the order and rules out extra calls. The write that follows
    // shows that the console really moved to this port.
    EXPECT_EQ(host::Calls(), expected) << "port " << p.port;
    UARTwrite("k", 1);
    EXPECT_EQ(host::Wire(p.base), "k") << "port " << p.port;
  }
}

// An absent UART or a port beyond the tables changes nothing: output stays on UART0.
TEST_F(Console, AbsentUartOrBadPortKeepsTheConsole) {
  host::SetPresent(dev::periph::kUart1, false);
  UARTStdioConfig(1, 9600, 16000000);
  // The presence query is the only call: an absent UART is neither enabled nor configured.
  EXPECT_EQ(host::Calls(), (std::vector<Call>{{"ROM_SysCtlPeripheralPresent", {dev::periph::kUart1}}}));
  host::Reset();
  // 3 is the first port past the three valid ones, and 0xFFFFFFFF would pass a check that read it
  // as signed -1. Neither may even query a peripheral.
  for (std::uint32_t port : {3u, 0xFFFFFFFFu}) UARTStdioConfig(port, 9600, 16000000);
  EXPECT_TRUE(host::Calls().empty());
  UARTprintf("%d", 42);
  EXPECT_EQ(host::Wire(kUart0), "42");
  EXPECT_EQ(host::Wire(kUart1), "");
}

}  // namespace
