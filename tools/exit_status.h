// The exit statuses every host program of the project shares, as sysexits.h
// numbers them.
#pragma once

namespace sysexit {

inline constexpr int kUsage = 64;    // EX_USAGE: a bad command line or input file, said in one line
inline constexpr int kSoftware = 70;  // EX_SOFTWARE: an internal failure, not the input's fault
inline constexpr int kIoError = 74;  // EX_IOERR: standard output or an output file could not be written

}  // namespace sysexit
