// A JSON output file written in pieces: the text is the caller's, this
// class escapes strings and formats simulated time in microseconds. A write
// that fails is remembered, not thrown (the pieces come from inside the
// engine's hooks, which an exception must not cross): Close() throws
// OutputError for it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "sim/cli/output_error.h"
#include "sim/time.h"

namespace sim {

class JsonFile {
 public:
  // `what` names the file in errors: "the profile", "the timeline"; a
  // path of "-" is standard output.
  JsonFile(const std::string& path, std::string what);
  ~JsonFile();
  JsonFile(const JsonFile&) = delete;
  JsonFile& operator=(const JsonFile&) = delete;

  void Put(std::string_view text);  // nothing more once a write has failed
  // Flushes and closes; throws OutputError when anything was not written.
  void Close();

  // "\"...\"" with the characters JSON requires escaped; bytes that are not
  // UTF-8 become U+FFFD, so the file stays valid JSON.
  static std::string Quote(std::string_view text);
  // Picoseconds as microseconds, exact: "1513.3125".
  static std::string Microseconds(Time t);

 private:
  [[noreturn]] void Fail() const;
  std::FILE* file_;
  std::string name_;  // in errors: "the profile run.json", "standard output"
  int failed_ = 0;  // errno of the first write that failed
};

}  // namespace sim
