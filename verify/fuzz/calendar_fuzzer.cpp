// libFuzzer harness of the calendar against the reference calendar.
//
// Input (zero-padded): nine 32-bit fields, a 32-bit timezone, a 16-bit
// daylight, a mode byte and a magnitude byte.
//   mode 0: mktime of the nine fields: result, normalised record, and on a
//           failure exactly the leftovers the failure rules name;
//   mode 1: gmtime of the first field; mode 2: localtime of it;
//   mode 3: gmtime and localtime of a null pointer.
// The month walk of mktime costs one pass per month: tm_mday is shifted right
// by the magnitude byte (mod 32) so that short walks come up often, and an
// input whose walk would pass more than kMaxWalk months is skipped, keeping
// every input within a millisecond or so.
// The static record of localtime lives on between inputs; the harness keeps
// what it must hold, for the preset record's last three fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "verify/calendar_copy.h"
#include "verify/calendar_oracle.h"

extern const CalendarOps calendar_ops;

namespace {

using oracle::Record;

constexpr std::int64_t kMaxWalk = 50000;

struct Input {
  std::int32_t fields[9];
  std::int32_t timezone;
  std::int16_t daylight;
  std::uint8_t mode;
  std::uint8_t magnitude;
};
static_assert(sizeof(Input) == 44);

Record g_model{};  // what the calendar's static record holds

std::string Show(const std::optional<Record>& r) { return r ? oracle::Format(*r) : "null"; }

[[noreturn]] void Fail(const char* call, const Input& in, const std::string& want, const std::string& got) {
  std::fprintf(stderr, "calendar fuzzer: %s, zone %d, daylight %d\n  input  %s\n  expect %s\n  got    %s\n", call,
               in.timezone, in.daylight,
               oracle::Format(Record{in.fields[0], in.fields[1], in.fields[2], in.fields[3], in.fields[4],
                                     in.fields[5], in.fields[6], in.fields[7], in.fields[8]})
                   .c_str(),
               want.c_str(), got.c_str());
  std::abort();
}

void CheckGmtime(const std::uint32_t* timer, const Input& in, oracle::Zone zone) {
  const auto expected = oracle::Gmtime(timer ? std::optional(*timer) : std::nullopt, zone, g_model);
  Record out{};
  const std::optional<Record> actual = calendar_ops.gmtime(timer, &out) ? std::optional(out) : std::nullopt;
  if (actual != expected) Fail(timer ? "gmtime" : "gmtime(null)", in, Show(expected), Show(actual));
  if (expected) g_model = *expected;
}

void CheckLocaltime(const std::uint32_t* timer, const Input& in, oracle::Zone zone) {
  const Record expected = oracle::Localtime(timer ? std::optional(*timer) : std::nullopt, zone, g_model);
  Record actual{};
  calendar_ops.localtime(timer, &actual);
  if (actual != expected) Fail(timer ? "localtime" : "localtime(null)", in, Show(expected), Show(actual));
  g_model = expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{};
  std::memcpy(&in, data, size < sizeof in ? size : sizeof in);
  const oracle::Zone zone{in.timezone, in.daylight};
  calendar_ops.set_zone(zone);

  switch (in.mode % 4) {
    case 0: {
      in.fields[3] >>= in.magnitude % 32;
      Record r;
      std::memcpy(&r, in.fields, sizeof r);
      const oracle::Normalised want = oracle::Mktime(r, zone);
      const std::int64_t walk = (std::int64_t{want.record.year} - r.year) * 12 + want.record.mon - r.mon;
      if (walk > kMaxWalk || walk < -kMaxWalk) return 0;
      const std::uint32_t got = calendar_ops.mktime(&r);
      if (got != want.value || r != want.record) {
        char w[96], g[96];
        std::snprintf(w, sizeof w, "0x%08x %s%s", want.value, oracle::Format(want.record).c_str(),
                      want.failed ? " (overflow)" : "");
        std::snprintf(g, sizeof g, "0x%08x %s", got, oracle::Format(r).c_str());
        Fail("mktime", in, w, g);
      }
      break;
    }
    case 1:
    case 2: {
      const auto v = static_cast<std::uint32_t>(in.fields[0]);
      if (in.mode % 4 == 1) {
        CheckGmtime(&v, in, zone);
      } else {
        CheckLocaltime(&v, in, zone);
      }
      break;
    }
    default:
      CheckGmtime(nullptr, in, zone);
      CheckLocaltime(nullptr, in, zone);
      break;
  }
  return 0;
}
