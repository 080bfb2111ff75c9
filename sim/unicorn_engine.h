// RAII over the emulator's C API.
//
// Every call that can fail is checked and a failure becomes sim::uc::Error
// with the call and the engine's own message. Callbacks are std::functions;
// one adapter (Adapter<>) turns each into the C callback the API expects. A
// hook is a move-only handle that owns its callback and removes the hook
// when it goes.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sim::uc {

class Error : public std::runtime_error {
 public:
  Error(const std::string& what, uc_err err);
  uc_err code() const { return code_; }

 private:
  uc_err code_;
};

// Throws Error when err is not UC_ERR_OK.
void Check(uc_err err, const char* what);

// The emulator's buffer for translated code. Unicorn 2.0.1 (Debian's)
// always maps 1 GiB and ends the process with status 1 when it cannot;
// a Unicorn that takes a size (uc_ctl_set_tcg_buffer_size) gets one sized
// for this board: its 288 KiB of flash and SRAM translated with a hook on
// every instruction fit many times over.
#ifdef uc_ctl_set_tcg_buffer_size
inline constexpr std::size_t kTranslationBufferBytes = std::size_t{64} << 20;
#else
inline constexpr std::size_t kTranslationBufferBytes = std::size_t{1} << 30;
#endif

// The engine could not be started (the address space for its translation
// buffer refused): a failure of the simulator, not of the image.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The callbacks, without the engine handle and the user pointer of the C API.
using CodeCallback = std::function<void(std::uint64_t address, std::uint32_t size)>;
using InterruptCallback = std::function<void(std::uint32_t intno)>;
using InvalidMemoryCallback =
    std::function<bool(uc_mem_type type, std::uint64_t address, int size, std::int64_t value)>;
using MemoryCallback = std::function<void(uc_mem_type type, std::uint64_t address, int size, std::int64_t value)>;
using MmioRead = std::function<std::uint64_t(std::uint64_t offset, unsigned size)>;
using MmioWrite = std::function<void(std::uint64_t offset, unsigned size, std::uint64_t value)>;

// The C callback of a std::function: the API hands back the function as the
// user pointer after its own arguments.
template <typename F>
struct Adapter;
template <typename R, typename... Args>
struct Adapter<std::function<R(Args...)>> {
  static R Call(uc_engine*, Args... args, void* user) {
    return (*static_cast<std::function<R(Args...)>*>(user))(args...);
  }
};

class Hook {
 public:
  Hook() = default;
  Hook(uc_engine* uc, uc_hook handle, std::shared_ptr<void> callback)
      : uc_(uc), handle_(handle), callback_(std::move(callback)) {}
  Hook(Hook&& other) noexcept { *this = std::move(other); }
  Hook& operator=(Hook&& other) noexcept;
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;
  ~Hook();

 private:
  uc_engine* uc_ = nullptr;
  uc_hook handle_ = 0;
  std::shared_ptr<void> callback_;  // kept alive while the hook is installed
};

// A Thumb engine with the Cortex-M4 CPU model, checked after opening.
class Engine {
 public:
  Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;
  ~Engine();

  uc_engine* get() const { return uc_; }

  void MapMemory(std::uint32_t address, std::uint32_t size, std::uint32_t perms);
  // The callbacks stay with the engine for its lifetime.
  void MapMmio(std::uint32_t address, std::uint32_t size, MmioRead read, MmioWrite write);
  void Write(std::uint32_t address, const void* bytes, std::size_t size);
  void Read(std::uint32_t address, void* bytes, std::size_t size) const;
  // False when the address is not mapped.
  bool TryRead(std::uint32_t address, void* bytes, std::size_t size) const;
  std::uint32_t ReadWord(std::uint32_t address) const;
  void WriteWord(std::uint32_t address, std::uint32_t value);

  std::uint32_t Reg(int reg) const;
  void SetReg(int reg, std::uint32_t value);
  // The FPU's double registers.
  std::uint64_t Reg64(int reg) const;
  void SetReg64(int reg, std::uint64_t value);
  // Drops the translated code of [begin, end), after a write into code.
  void ForgetCode(std::uint32_t begin, std::uint32_t end);

  // A code hook over [begin, end]; begin > end means every instruction.
  Hook AddCodeHook(CodeCallback cb, std::uint64_t begin = 1, std::uint64_t end = 0);
  // Each translated block as the engine enters it, before its first instruction.
  Hook AddBlockHook(CodeCallback cb);
  // The same with the C callback itself, for a hook on the hot path.
  using RawBlockCallback = void (*)(uc_engine*, std::uint64_t address, std::uint32_t size, void* user);
  Hook AddRawBlockHook(RawBlockCallback cb, void* user);
  // A code hook over [begin, end] with the C callback itself.
  Hook AddRawCodeHook(RawBlockCallback cb, void* user, std::uint64_t begin, std::uint64_t end);
  Hook AddInterruptHook(InterruptCallback cb);
  Hook AddInvalidMemoryHook(InvalidMemoryCallback cb);
  Hook AddMemoryWriteHook(MemoryCallback cb, std::uint64_t begin, std::uint64_t end);
  // Reads and writes of [begin, end] by the core.
  Hook AddMemoryAccessHook(MemoryCallback cb, std::uint64_t begin, std::uint64_t end);
  // Drops the translated code, so that hooks added since apply to all of it:
  // the code of every executable mapping is forgotten. (The engine's own
  // flush clears its whole 1 GiB translation buffer, which costs that much
  // resident memory and seconds of page faults.)
  void FlushTranslations();

  // Runs from a Thumb address until stopped; returns the engine's result
  // unchecked, since a fault of the guest ends a run with an error code.
  uc_err Start(std::uint32_t pc);
  void Stop();
  // Clears the engine's local exclusive monitor, as exception entry and
  // return do on the core (the engine takes no exceptions of its own): one
  // clrex runs at `scratch`, 4 bytes of RAM given back as they were, with
  // pc and xPSR kept. Not from inside a hook; the caller's hooks are to
  // ignore that run.
  void ClearExclusiveMonitor(std::uint32_t scratch);

 private:
  template <typename F>
  Hook Add(int type, F cb, std::uint64_t begin, std::uint64_t end, const char* what);

  uc_engine* uc_ = nullptr;
  std::vector<std::shared_ptr<void>> mmio_callbacks_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> executable_;  // [begin, end) of each executable mapping
};

}  // namespace sim::uc
