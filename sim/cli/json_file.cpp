#include "sim/cli/json_file.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace sim {

JsonFile::JsonFile(const std::string& path, std::string what)
    : file_(std::fopen(path.c_str(), "w")), path_(path), what_(std::move(what)) {
  if (file_ == nullptr) Fail();
}

JsonFile::~JsonFile() {
  if (file_ != nullptr) std::fclose(file_);
}

void JsonFile::Fail() const { throw OutputError("cannot write " + what_ + " " + path_ + ": " + std::strerror(errno)); }

void JsonFile::Put(std::string_view text) {
  if (failed_ == 0 && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = errno;
}

void JsonFile::Close() {
  std::FILE* f = file_;
  file_ = nullptr;
  if (failed_ == 0 && std::fflush(f) != 0) failed_ = errno;
  if (std::fclose(f) != 0 && failed_ == 0) failed_ = errno;
  if (failed_ != 0) {
    errno = failed_;
    Fail();
  }
}

std::string JsonFile::Quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonFile::Microseconds(Time t) {
  const Time us = t / kMicrosecond, rest = t % kMicrosecond;
  std::string out = std::to_string(us);
  if (rest == 0) return out;
  char frac[16];
  std::snprintf(frac, sizeof frac, ".%06llu", static_cast<unsigned long long>(rest));
  std::string f = frac;
  while (f.back() == '0') f.pop_back();
  return out + f;
}

}  // namespace sim
