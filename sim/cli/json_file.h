// A JSON output file written in pieces: the text is the caller's, this
// class escapes strings, formats simulated time in microseconds and turns
// every failed write into OutputError.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "sim/cli/output_error.h"
#include "sim/time.h"

namespace sim {

class JsonFile {
 public:
  // `what` names the file in errors: "the profile", "the timeline".
  JsonFile(const std::string& path, std::string what);
  ~JsonFile();
  JsonFile(const JsonFile&) = delete;
  JsonFile& operator=(const JsonFile&) = delete;

  void Put(std::string_view text);
  // Flushes and closes; throws OutputError when anything was not written.
  void Close();

  // "\"...\"" with the characters JSON requires escaped.
  static std::string Quote(std::string_view text);
  // Picoseconds as microseconds, exact: "1513.3125".
  static std::string Microseconds(Time t);

 private:
  [[noreturn]] void Fail() const;
  std::FILE* file_;
  std::string path_, what_;
};

}  // namespace sim
