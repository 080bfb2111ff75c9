// The time-zone record: a zone 6 hours west of UTC, no daylight-saving shift.
#include "time/caltime.h"

namespace fwtime {

TZ _tz = {  // C linkage from its declaration in caltime.h
    -1,             // daylight: unknown; copied into tm_isdst
    kBaseZoneWest,  // timezone
    "CST",          // tzname
    "DST",          // dstname
};

}  // namespace fwtime
