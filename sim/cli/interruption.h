// SIGINT, SIGTERM and SIGHUP (its terminal gone) while fwsim runs an
// image: the board stops where the
// core is, so the waveform is finished, the report printed and the exit
// status says which signal it was. Before the run (waiting for a terminal
// or a GDB client) a signal ends fwsim at once, as it would have anyway; a
// second signal always does.
#pragma once

#include <signal.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class Board;

class Interruption {
 public:
  // Blocks the signals in the calling thread, and so in every thread it
  // starts after this; one thread of its own waits for them. A signal that
  // fwsim was started ignoring (a background job's SIGINT) stays ignored.
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // While it lives, the board runs and a signal ends its run; it must not
  // outlive the board. The signal stays recorded after it, and ends the
  // waits that follow the run.
  class Attachment {
   public:
    Attachment(Interruption& interruption, Board& board);
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

   private:
    Interruption& interruption_;
  };

  // The signal that arrived since the run began, or 0.
  int signal() const { return signal_; }
  // "SIGINT", "SIGTERM" or "SIGHUP".
  const char* signal_name() const;

 private:
  void Wait();

  sigset_t handled_;  // the three, but for one fwsim was started ignoring (nohup's SIGHUP)
  std::mutex mutex_;
  Board* board_ = nullptr;
  bool attached_once_ = false;
  std::atomic<int> signal_{0};
  std::atomic<bool> done_{false};
  std::thread waiter_;
};

// True once a signal asked the run to end: the terminal's waits give up.
bool InterruptRequested();

// A closed pipe on standard output is a failed write (EPIPE, exit 74 with a
// line), not a death by SIGPIPE.
void IgnoreBrokenPipes();

}  // namespace sim
