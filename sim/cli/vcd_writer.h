// A Value Change Dump of the signals a user would probe, in 1 ns steps.
//
// Variables are declared first, then Start() writes the header and the
// initial values; changes must come in time order. Changes within the same
// nanosecond are merged, the last one standing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/cli/output_error.h"
#include "sim/time.h"

namespace sim {

class VcdWriter {
 public:
  // Opens `path` for writing; throws OutputError when it cannot. Every
  // write after that throws OutputError at the first that fails. A `limit`
  // (bytes, 0 for none) the file would pass ends it at the last whole time
  // stamp, closed, and throws OutputError saying so.
  explicit VcdWriter(const std::string& path, std::uint64_t limit = 0);
  ~VcdWriter();
  VcdWriter(const VcdWriter&) = delete;
  VcdWriter& operator=(const VcdWriter&) = delete;

  enum class Level : char { Low = '0', High = '1', Floating = 'z', Unknown = 'x' };

  // Declarations, before Start(); each returns the variable's handle.
  int AddWire(const std::string& name, Level initial);
  int AddInteger(const std::string& name, std::uint32_t initial);
  void Start();

  void Change(Time at, int var, Level level);
  void Change(Time at, int var, std::uint32_t value);
  // Writes what is pending and the final time stamp, and closes the file;
  // throws OutputError when the file could not be written.
  void Finish(Time end);

  static constexpr Time kTimescale = kNanosecond;

 private:
  struct Var {
    std::string name;
    bool integer;
    std::string value;    // as written in the dump: "1", "z", "b101"
    std::string pending;  // the value at the current time stamp, not yet written
    bool changed = false;
  };
  static std::string Id(int var);
  static std::string Format(const Var& v, const std::string& value);
  void Set(Time at, int var, std::string value);
  void FlushStamp();
  void Put(const std::string& text);
  // Room for the changes of one time stamp, or the file ends here.
  void MakeRoom(std::size_t bytes);
  [[noreturn]] void Fail() const;  // throws OutputError with errno's reason

  std::FILE* file_;
  std::string path_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  std::vector<Var> vars_;
  bool started_ = false;
  std::uint64_t stamp_ = 0;  // current time stamp, in timescale units
};

}  // namespace sim
