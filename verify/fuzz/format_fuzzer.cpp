// libFuzzer harness of the console's formatter.
//
// Input: eight 32-bit arguments (the first 32 bytes, little-endian, zero when
// the input is shorter), then the format up to the first NUL. The harness
// reads the format by the formatter's rules itself, to know which argument
// each conversion takes and what must come out:
//   - the format lies in a heap block that ends with its terminator, and each
//     string argument in one of its own, so AddressSanitizer sees any read
//     past a terminator, and the number buffer's bound on the stack any write
//     past it;
//   - the eight arguments are passed in the types the conversions take; a
//     format that takes more than eight is skipped;
//   - the wire must stay within the length the format implies, and must be
//     exactly the expected characters ("ERROR" where the format has an
//     unsupported conversion, no fill beyond the fill limit, and so on).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "utils/uartstdio.h"
#include "verify/capture_platform.h"

namespace {

constexpr std::size_t kArgs = 8;
constexpr std::uint32_t kMaxFill = 14;
constexpr std::size_t kMaxOutput = 1 << 16;  // longer outputs (huge "%s" widths) are skipped

struct Slot {
  bool is_string = false;
  std::uint32_t value = 0;
  std::unique_ptr<char[]> str;  // exactly its characters and the terminator
};

// The number field of the formatter's rules.
std::string NumberField(std::uint32_t magnitude, bool hex, bool neg, std::uint32_t width, char fill) {
  char digits[16];
  const int len = std::snprintf(digits, sizeof digits, hex ? "%x" : "%u", magnitude);
  const std::uint32_t count = width - static_cast<std::uint32_t>(len) - (neg ? 1u : 0u);
  const std::string pad = count >= 1 && count <= kMaxFill ? std::string(count, fill) : "";
  if (neg && fill == '0') return "-" + pad + digits;
  return pad + (neg ? "-" : "") + digits;
}

struct Model {
  std::string output;      // what the formatter writes, before the line-end rule
  std::size_t bound = 0;   // the most the format can put on the wire
  std::size_t args = 0;    // arguments taken
  bool skip = false;       // more than kArgs arguments, or too long an output
};

// Reads the format as the formatter must; string slots get their strings.
Model Expect(const char* fmt, std::vector<Slot>& slots) {
  Model m;
  const auto take = [&m, &slots]() -> Slot* {
    if (m.args == kArgs) {
      m.skip = true;
      return nullptr;
    }
    return &slots[m.args++];
  };
  std::size_t i = 0;
  for (;;) {
    const std::size_t start = i;
    while (fmt[i] != '%' && fmt[i] != '\0') ++i;
    const std::string run(fmt + start, i - start);
    m.output += run;
    m.bound += capture::OnTheWire(run).size();
    if (fmt[i] == '\0') break;
    ++i;
    std::uint32_t width = 0;
    char fill = ' ';
    char c = fmt[i];
    while (c >= '0' && c <= '9') {
      if (c == '0' && width == 0) fill = '0';
      width = width * 10 + static_cast<std::uint32_t>(c - '0');
      c = fmt[++i];
    }
    if (c != '\0') ++i;
    Slot* slot = nullptr;
    switch (c) {
      case 'c':
        if ((slot = take()) == nullptr) return m;
        m.output += static_cast<char>(slot->value & 0xFF);
        m.bound += 2;
        break;
      case 'd':
      case 'i': {
        if ((slot = take()) == nullptr) return m;
        const bool neg = static_cast<std::int32_t>(slot->value) < 0;
        m.output += NumberField(neg ? 0u - slot->value : slot->value, false, neg, width, fill);
        m.bound += width > 25 ? 11 : (width > 11 ? width : 11);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'p':
        if ((slot = take()) == nullptr) return m;
        m.output += NumberField(slot->value, c != 'u', false, width, fill);
        m.bound += width > 24 ? 10 : (width > 10 ? width : 10);
        break;
      case 's': {
        if ((slot = take()) == nullptr) return m;
        // The string: the slot's bytes up to the first NUL, at most four.
        char bytes[4];
        std::memcpy(bytes, &slot->value, 4);
        const std::size_t len = strnlen(bytes, 4);
        slot->is_string = true;
        slot->str = std::make_unique<char[]>(len + 1);
        std::memcpy(slot->str.get(), bytes, len);
        slot->str[len] = '\0';
        const std::size_t pad = width > len ? width - len : 0;
        if (pad > kMaxOutput) {
          m.skip = true;
          return m;
        }
        m.output += std::string(bytes, len) + std::string(pad, ' ');
        m.bound += 2 * len + pad;
        break;
      }
      case '%':
        m.output += '%';
        m.bound += 1;
        break;
      default:
        m.output += "ERROR";
        m.bound += 5;
        break;
    }
    if (c == '\0' || m.output.size() > kMaxOutput) break;
  }
  m.skip = m.skip || m.output.size() > kMaxOutput;
  return m;
}

// Calls UARTprintf with all eight arguments, each in the type it is read as.
template <class... A>
void Print(const char* fmt, const std::vector<Slot>& slots, A... a) {
  if constexpr (sizeof...(A) < kArgs) {
    const Slot& s = slots[sizeof...(A)];
    if (s.is_string) {
      Print(fmt, slots, a..., static_cast<const char*>(s.str.get()));
    } else {
      Print(fmt, slots, a..., s.value);
    }
  } else {
    UARTprintf(fmt, a...);
  }
}

void Fail(const char* what, const char* fmt, const std::string& want, const std::string& got) {
  std::fprintf(stderr, "format fuzzer: %s\n  format: ", what);
  for (const char* p = fmt; *p != '\0'; ++p) std::fprintf(stderr, "\\x%02x", static_cast<unsigned char>(*p));
  std::fprintf(stderr, "\n  expected %zu characters, got %zu\n", want.size(), got.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool configured = (UARTStdioConfig(0, 115200, 16000000), true);
  (void)configured;

  std::vector<Slot> slots(kArgs);
  const std::size_t arg_bytes = size < 4 * kArgs ? size : 4 * kArgs;
  for (std::size_t k = 0; k < arg_bytes; ++k) slots[k / 4].value |= static_cast<std::uint32_t>(data[k]) << (8 * (k % 4));
  const char* text = reinterpret_cast<const char*>(data) + arg_bytes;
  const std::size_t len = strnlen(text, size - arg_bytes);
  const auto fmt = std::make_unique<char[]>(len + 1);
  std::memcpy(fmt.get(), text, len);
  fmt[len] = '\0';

  const Model m = Expect(fmt.get(), slots);
  if (m.skip) return 0;
  capture::Take();
  Print(fmt.get(), slots);
  const std::string got = capture::Take();
  const std::string want = capture::OnTheWire(m.output);
  if (got.size() > m.bound) Fail("output longer than the format allows", fmt.get(), want, got);
  if (got != want) Fail("output differs from the formatter's rules", fmt.get(), want, got);
  return 0;
}
