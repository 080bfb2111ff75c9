/*
 * Writes JSON text to a file or standard output and reports a failed write late: Put() keeps the
 * first errno in failed_ and writes nothing after it, and Close() flushes, closes and then throws
 * for it.
 */
#include "sim/cli/json_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <nlohmann/json.hpp>

namespace sim {

JsonFile::JsonFile(const std::string& path, std::string what)
    : file_(path == "-" ? stdout : std::fopen(path.c_str(), "w")),
      name_(path == "-" ? "standard output" : std::move(what) + " " + path) {
  if (file_ == nullptr) Fail();
}

JsonFile::~JsonFile() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

void JsonFile::Fail() const { throw OutputError("cannot write " + name_ + ": " + std::strerror(errno)); }

void JsonFile::Put(std::string_view text) {
  if (failed_ == 0 && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = errno;
}

void JsonFile::Close() {
  std::FILE* f = file_;
  // Cleared first, so that the destructor does not close the file again when Fail() throws.
  file_ = nullptr;
  if (failed_ == 0 && std::fflush(f) != 0) failed_ = errno;
  if (f != stdout && std::fclose(f) != 0 && failed_ == 0) failed_ = errno;
  if (failed_ != 0) {
    errno = failed_;
    Fail();
  }
}

std::string JsonFile::Quote(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string JsonFile::Microseconds(Time t) {
  const Time us = t / kMicrosecond, rest = t % kMicrosecond;
  std::string out = std::to_string(us);
  if (rest == 0) return out;
  char frac[16];
  // The leading zeros count: a rest of 312500 gives .312500 and 5 gives .000005, before the loop
  // strips the trailing zeros.
  std::snprintf(frac, sizeof frac, ".%06llu", static_cast<unsigned long long>(rest));
  std::string f = frac;
  while (f.back() == '0') f.pop_back();
  return out + f;
}

}  // namespace sim
