// Progress of a long verification run, on standard error. On a terminal it is
// one line rewritten in place a few times a second; into a file or a pipe it
// is a plain line now and then, so a log holds a few lines, not thousands.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>

namespace verify {

class Progress {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kTerminalEvery = std::chrono::milliseconds(200);
  static constexpr Clock::duration kPlainEvery = std::chrono::seconds(15);

  Progress() : terminal_(isatty(fileno(stderr)) != 0), start_(Clock::now()), last_(start_) {}

  // True when the next Show would print; cheap enough for a loop's every pass.
  bool Due() const { return Clock::now() - last_ >= (terminal_ ? kTerminalEvery : kPlainEvery); }

  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  // The progress line, printf-style; prints only when Due.
  __attribute__((format(printf, 2, 3))) void Show(const char* format, ...) {
    if (!Due()) return;
    last_ = Clock::now();
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fprintf(stderr, terminal_ ? "\r%s\033[K" : "%s\n", text);
  }

  // A message of its own line, which the progress line must not swallow.
  // One fprintf, so it never tears against a Show from another thread.
  void Line(const char* text) const { std::fprintf(stderr, terminal_ ? "\r\033[K%s\n" : "%s\n", text); }

  // Clears the in-place line before the summary goes out.
  void Done() const {
    if (terminal_) std::fputs("\r\033[K", stderr);
  }

 private:
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point last_;
};

}  // namespace verify
