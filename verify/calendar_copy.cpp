// The adaptor of one calendar copy. Built once per copy, with the calendar's
// global names and VERIFY_COPY_OPS renamed on the command line.
#include "verify/calendar_copy.h"

#include <cstring>

#include "time/caltime.h"

#ifndef VERIFY_COPY_OPS
#define VERIFY_COPY_OPS calendar_ops
#endif

namespace {

static_assert(sizeof(fwtime::tm) == sizeof(oracle::Record));

void SetZone(oracle::Zone zone) {
  fwtime::_tz.timezone = zone.timezone;
  fwtime::_tz.daylight = zone.daylight;
}

std::uint32_t Mktime(oracle::Record* record) {
  fwtime::tm t;
  std::memcpy(&t, record, sizeof t);
  const std::uint32_t result = fwtime::mktime(&t);
  std::memcpy(record, &t, sizeof t);
  return result;
}

bool Gmtime(const std::uint32_t* timer, oracle::Record* out) {
  const fwtime::tm* t = fwtime::gmtime(timer);
  if (t == nullptr) return false;
  std::memcpy(out, t, sizeof *t);
  return true;
}

void Localtime(const std::uint32_t* timer, oracle::Record* out) {
  std::memcpy(out, fwtime::localtime(timer), sizeof(fwtime::tm));
}

}  // namespace

extern const CalendarOps VERIFY_COPY_OPS;
const CalendarOps VERIFY_COPY_OPS = {SetZone, Mktime, Gmtime, Localtime};
