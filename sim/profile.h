// Instructions executed per function of an image, by its ELF symbols.
//
// A code hook counts every instruction by address (self) and follows calls
// with a shadow stack: a BL or BLX that leaves its fall-through address opens
// a frame, reaching that address closes it, and every instruction counts
// towards each function with an open frame (inclusive, callees counted apart).
// A branch to a function's first instruction that is not a call (a tail call,
// an exception entry) opens a frame that closes with the one below it.
// A function symbol without a size reaches up to the next function. Addresses
// outside every function (the ROM's stubs) count as "[no symbol]".
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <unordered_map>
#include <vector>

#include "sim/elf_image.h"
#include "sim/decoder.h"
#include "sim/unicorn_engine.h"

namespace sim {

class Profiler {
 public:
  struct Row {
    std::string function;
    std::uint64_t self = 0;       // instructions inside the function itself
    std::uint64_t inclusive = 0;  // ... and inside everything it called
    std::uint64_t calls = 0;      // frames opened
  };

  // Starts counting at once; counts until the profiler goes. `before`, when
  // given, is the run's own count of the instructions before the one at pc
  // (Board::InstructionsBefore): an instruction the engine runs again (after
  // a debugger's watchpoint halted it) is counted once, and the rounds of an
  // idle loop that the run counted at once are the loop's.
  Profiler(uc::Engine& engine, const ElfImage& image, std::function<std::uint64_t(std::uint32_t pc)> before = {});
  Profiler(const Profiler&) = delete;
  Profiler& operator=(const Profiler&) = delete;

  // The board took an exception, or returned from one (Options::event):
  // the handler's frame opens at the next instruction, on top of what it
  // interrupted, and closes at its return. Without them a handler's first
  // instruction opens a frame as a tail call does.
  void ExceptionEntered() { ++entries_pending_; }
  void ExceptionReturned() { ++returns_pending_; }

  std::uint64_t total() const { return total_; }
  // One row per function that ran, most inclusive instructions first.
  std::vector<Row> Rows() const;
  // Inclusive instructions of each finished call of the function, in call order.
  std::vector<std::uint64_t> CallCosts(const std::string& function) const;
  // The rows as a table.
  void Print(std::ostream& out) const;

  // A tool that follows the call stack as it changes (the profile's and the
  // timeline's writers): told of each frame opened and closed and of the
  // instructions that run in the top frame, in order.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void Enter(std::size_t function, std::uint32_t pc) = 0;  // a frame opened on top, at pc
    virtual void Leave() = 0;                      // the top frame closed
    virtual void Ran(std::uint64_t instructions) = 0;
  };
  // Before the run; the listener must outlive it.
  void Listen(Listener& listener) { listeners_.push_back(&listener); }
  // The name of a frame Listener::Enter tells of: its function's, or for
  // code outside every function the ROM's function there ("ROM_UARTCharPut
  // in ROM"), else "[no symbol]".
  std::string FrameName(std::size_t function, std::uint32_t pc) const;

 private:
  struct Function {
    std::string name;
    std::uint32_t begin = 0, end = 0;
    std::uint64_t inclusive = 0, calls = 0;
    std::uint32_t active = 0;  // open frames; recursion counts once
    std::vector<std::uint64_t> costs;
  };
  struct Frame {
    std::size_t function;
    std::uint32_t return_address;
    std::uint64_t start;  // total_ when it opened
    bool outermost;       // no frame of the same function below it
    bool exception;       // an exception handler's, opened by ExceptionEntered
  };
  struct Site {
    std::uint64_t count = 0;
    std::size_t function = 0;
    bool is_call = false;  // BL or BLX
  };

  void Step(const uc::Engine& engine, std::uint32_t pc, std::uint32_t size);
  std::size_t FunctionAt(std::uint32_t pc) const;
  void Open(std::size_t function, std::uint32_t return_address, std::uint32_t pc);
  void Close();

  std::vector<Function> functions_;  // sorted by address; the last is "[no symbol]"
  std::unordered_map<std::uint32_t, Site> sites_;
  std::vector<Frame> stack_;
  std::uint64_t total_ = 0;
  std::uint32_t last_pc_ = 0, last_size_ = 0;
  bool last_was_call_ = false, started_ = false;
  unsigned entries_pending_ = 0, returns_pending_ = 0;
  Decoder decoder_;  // for a site's first run: is it a call
  std::function<std::uint64_t(std::uint32_t)> before_;
  std::vector<Listener*> listeners_;
  uc::Hook hook_;
};

}  // namespace sim
