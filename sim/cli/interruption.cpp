#include "sim/cli/interruption.h"

#include <pthread.h>
#include <signal.h>

#include <unistd.h>

#include <ctime>

#include "sim/board.h"

namespace sim {
namespace {

std::atomic<bool> g_requested{false};

constexpr long kPollNanoseconds = 20'000'000;  // how often the waiter looks again

// The signal's own action, as if fwsim had never handled it.
[[noreturn]] void DieBy(int sig, const sigset_t& handled) {
  ::signal(sig, SIG_DFL);
  pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace

bool InterruptRequested() { return g_requested; }

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

Interruption::Interruption() {
  sigemptyset(&handled_);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&handled_, sig);
  }
  pthread_sigmask(SIG_BLOCK, &handled_, nullptr);
  waiter_ = std::thread([this] { Wait(); });
}

Interruption::~Interruption() {
  done_ = true;
  waiter_.join();
  pthread_sigmask(SIG_UNBLOCK, &handled_, nullptr);
}

const char* Interruption::signal_name() const {
  switch (signal_) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
  }
  return "none";
}

Interruption::Attachment::Attachment(Interruption& interruption, Board& board) : interruption_(interruption) {
  std::lock_guard lock(interruption_.mutex_);
  interruption_.board_ = &board;
  interruption_.attached_once_ = true;
}

Interruption::Attachment::~Attachment() {
  std::lock_guard lock(interruption_.mutex_);
  interruption_.board_ = nullptr;
}

void Interruption::Wait() {
  const timespec poll{0, kPollNanoseconds};
  while (!done_) {
    const int sig = sigtimedwait(&handled_, nullptr, &poll);
    std::lock_guard lock(mutex_);
    if (sig > 0) {
      if (!attached_once_ || signal_ != 0) DieBy(sig, handled_);
      signal_ = sig;
      g_requested = true;
    }
    // Again at every round: a stop that reached the engine between two of
    // its runs is lost to it, the flag is not.
    if (signal_ != 0 && board_ != nullptr) board_->Interrupt();
  }
}

}  // namespace sim
