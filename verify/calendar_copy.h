// One copy of the calendar behind plain function pointers.
//
// localtime and gmtime keep one static record, so two threads cannot share
// the routines. The sweep builds the calendar's sources several times with
// every global name renamed per copy (calendar_copy.cpp, verify/CMakeLists.txt)
// and gives each thread a copy of its own.
#pragma once

#include <cstdint>

#include "verify/calendar_oracle.h"

struct CalendarOps {
  void (*set_zone)(oracle::Zone zone);
  // mktime on *record, rewritten in place; returns its result.
  std::uint32_t (*mktime)(oracle::Record* record);
  // gmtime / localtime of *timer (timer may be null). gmtime returns false for
  // its null result; otherwise *out is the record it returned.
  bool (*gmtime)(const std::uint32_t* timer, oracle::Record* out);
  void (*localtime)(const std::uint32_t* timer, oracle::Record* out);
};

// The copies linked into the sweep tool (calendar_copies.cpp, generated).
extern const CalendarOps* const kCalendarCopies[];
extern const unsigned kCalendarCopyCount;
