/*
 * Wraps one Unicorn handle: the constructor opens and configures it, memory and registers are
 * reached through checked calls, and Start hands the guest's result back raw. Unicorn keeps bare
 * pointers to callbacks, so each lives on the heap, owned by its Hook or, for MMIO, by the Engine.
 * Mapped executable ranges are remembered, so that FlushTranslations can drop their code. Hooks
 * have to go before the Engine, since removing one uses its handle.
 */
#include "sim/unicorn_engine.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "sim/it_state.h"

namespace sim::uc {

Error::Error(const std::string& what, uc_err err)
    : std::runtime_error(what + ": " + uc_strerror(err)), code_(err) {}

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw Error(what, err);
}

Hook& Hook::operator=(Hook&& other) noexcept {
  if (this != &other) {
    // The old hook is removed while its callback still exists; replacing callback_ first would
    // leave the engine with a dangling pointer. The move constructor also comes through here, with
    // uc_ still null.
    if (uc_ != nullptr) uc_hook_del(uc_, handle_);
    uc_ = std::exchange(other.uc_, nullptr);
    handle_ = std::exchange(other.handle_, 0);
    callback_ = std::move(other.callback_);
  }
  return *this;
}

Hook::~Hook() {
  if (uc_ != nullptr) uc_hook_del(uc_, handle_);
}

Engine::Engine() {
  // The emulator's own failure to map its buffer would end the process;
  // tried first, it is an exception with the reason.
  void* trial = mmap(nullptr, kTranslationBufferBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (trial == MAP_FAILED)
    throw StartError("the emulator cannot map its " + std::to_string(kTranslationBufferBytes >> 20) +
                     " MiB translation buffer: " + std::strerror(errno) + " (is the address space limited, ulimit -v?)");
  // The trial mapping only tests for address space (no access, no reserve), and is released so
  // that the emulator can take the same room.
  munmap(trial, kTranslationBufferBytes);
  // Thumb mode, then the M4 model: the M-class mode flag alone selects an M33.
  Check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "uc_open");
  try {
#ifdef uc_ctl_set_tcg_buffer_size
    Check(uc_ctl_set_tcg_buffer_size(uc_, kTranslationBufferBytes), "size the translation buffer");
#endif
    // Unicorn builds its CPU lazily, at the first memory or register call, and refuses a model
    // after that, so the choice is made here.
    Check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4 CPU model");
    int model = -1;
    Check(uc_ctl_get_cpu_model(uc_, &model), "read the CPU model");
    if (model != UC_CPU_ARM_CORTEX_M4) throw std::runtime_error("the emulator did not take the Cortex-M4 CPU model");
  } catch (...) {
    // A constructor that throws gets no destructor call, so the handle is closed here.
    uc_close(uc_);
    throw;
  }
}

Engine::~Engine() { uc_close(uc_); }

void Engine::MapMemory(std::uint32_t address, std::uint32_t size, std::uint32_t perms) {
  Check(uc_mem_map(uc_, address, size, perms), "uc_mem_map");
  // The end is exclusive: 0x1000 bytes at 0x20000000 are kept as [0x20000000, 0x20001000).
  if ((perms & UC_PROT_EXEC) != 0) executable_.emplace_back(address, address + size);
}

void Engine::MapMmio(std::uint32_t address, std::uint32_t size, MmioRead read, MmioWrite write) {
  auto r = std::make_shared<MmioRead>(std::move(read));
  auto w = std::make_shared<MmioWrite>(std::move(write));
  Check(uc_mmio_map(uc_, address, size, &Adapter<MmioRead>::Call, r.get(), &Adapter<MmioWrite>::Call, w.get()),
        "uc_mmio_map");
  // Unicorn holds the raw pointers given above. Growing this vector moves the shared_ptrs but not
  // the functions they own.
  mmio_callbacks_.push_back(std::move(r));
  mmio_callbacks_.push_back(std::move(w));
}

void Engine::Write(std::uint32_t address, const void* bytes, std::size_t size) {
  Check(uc_mem_write(uc_, address, bytes, size), "uc_mem_write");
}

void Engine::Read(std::uint32_t address, void* bytes, std::size_t size) const {
  Check(uc_mem_read(uc_, address, bytes, size), "uc_mem_read");
}

bool Engine::TryRead(std::uint32_t address, void* bytes, std::size_t size) const {
  return uc_mem_read(uc_, address, bytes, size) == UC_ERR_OK;
}

std::uint32_t Engine::ReadWord(std::uint32_t address) const {
  std::uint32_t value = 0;
  Read(address, &value, sizeof value);
  return value;
}

void Engine::WriteWord(std::uint32_t address, std::uint32_t value) { Write(address, &value, sizeof value); }

std::uint32_t Engine::Reg(int reg) const {
  std::uint32_t value = 0;
  Check(uc_reg_read(uc_, reg, &value), "uc_reg_read");
  return value;
}

void Engine::SetReg(int reg, std::uint32_t value) { Check(uc_reg_write(uc_, reg, &value), "uc_reg_write"); }

std::uint64_t Engine::Reg64(int reg) const {
  std::uint64_t value = 0;
  Check(uc_reg_read(uc_, reg, &value), "uc_reg_read");
  return value;
}

void Engine::SetReg64(int reg, std::uint64_t value) { Check(uc_reg_write(uc_, reg, &value), "uc_reg_write"); }

void Engine::ForgetCode(std::uint32_t begin, std::uint32_t end) {
  Check(uc_ctl_remove_cache(uc_, std::uint64_t{begin}, std::uint64_t{end}), "uc_ctl_remove_cache");
}

template <typename F>
Hook Engine::Add(int type, F cb, std::uint64_t begin, std::uint64_t end, const char* what) {
  // The function's heap address is the hook's user pointer, so it stays valid when the Hook is
  // moved. F has to be a std::function type for Adapter to match. If the add fails, Check throws
  // and the callback is freed.
  auto callback = std::make_shared<F>(std::move(cb));
  uc_hook h = 0;
  Check(uc_hook_add(uc_, &h, type, reinterpret_cast<void*>(&Adapter<F>::Call), callback.get(), begin, end), what);
  return Hook(uc_, h, std::move(callback));
}

Hook Engine::AddCodeHook(CodeCallback cb, std::uint64_t begin, std::uint64_t end) {
  return Add(UC_HOOK_CODE, std::move(cb), begin, end, "add code hook");
}

Hook Engine::AddBlockHook(CodeCallback cb) {
  return Add(UC_HOOK_BLOCK, std::move(cb), 1, 0, "add block hook");
}

Hook Engine::AddRawBlockHook(RawBlockCallback cb, void* user) {
  uc_hook h = 0;
  Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(cb), user, 1, 0), "add block hook");
  // No callback is owned here: `user` has to outlive the returned Hook.
  return Hook(uc_, h, nullptr);
}

Hook Engine::AddRawCodeHook(RawBlockCallback cb, void* user, std::uint64_t begin, std::uint64_t end) {
  uc_hook h = 0;
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(cb), user, begin, end), "add code hook");
  return Hook(uc_, h, nullptr);
}

Hook Engine::AddInterruptHook(InterruptCallback cb) {
  return Add(UC_HOOK_INTR, std::move(cb), 1, 0, "add interrupt hook");
}

Hook Engine::AddInvalidMemoryHook(InvalidMemoryCallback cb) {
  // The callback's result decides what follows: true lets Unicorn carry on with the access, false
  // ends the run with a memory error.
  return Add(UC_HOOK_MEM_INVALID, std::move(cb), 1, 0, "add invalid-memory hook");
}

Hook Engine::AddMemoryWriteHook(MemoryCallback cb, std::uint64_t begin, std::uint64_t end) {
  return Add(UC_HOOK_MEM_WRITE, std::move(cb), begin, end, "add memory-write hook");
}

Hook Engine::AddMemoryAccessHook(MemoryCallback cb, std::uint64_t begin, std::uint64_t end) {
  return Add(UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, std::move(cb), begin, end, "add memory-access hook");
}

void Engine::FlushTranslations() {
  for (const auto& [begin, end] : executable_) ForgetCode(begin, end);
}

// Bit 0 of the start address selects Thumb. The odd end address matches no instruction, and the
// zeros mean no time limit and no instruction limit.
uc_err Engine::Start(std::uint32_t pc) { return uc_emu_start(uc_, pc | 1u, 0xFFFFFFFFu, 0, 0); }

void Engine::Stop() { Check(uc_emu_stop(uc_), "uc_emu_stop"); }

void Engine::ClearExclusiveMonitor(std::uint32_t scratch) {
  static constexpr std::uint8_t kClrex[] = {0xBF, 0xF3, 0x2F, 0x8F};  // clrex (T1)
  std::uint8_t saved[sizeof kClrex];
  Read(scratch, saved, sizeof saved);
  const std::uint32_t pc = Reg(UC_ARM_REG_PC), xpsr = Reg(UC_ARM_REG_XPSR);
  SetReg(UC_ARM_REG_XPSR, XpsrWithItState(xpsr, 0));  // not in an IT block, which would make it conditional
  Write(scratch, kClrex, sizeof kClrex);
  ForgetCode(scratch, scratch + sizeof kClrex);
  // With scratch at 0x20000000 this starts at 0x20000001 and ends at 0x20000004, after the one
  // instruction. The result is checked only at the end, so that memory, pc and xPSR are put back
  // even when the run fails.
  const uc_err err = uc_emu_start(uc_, scratch | 1u, scratch + sizeof kClrex, 0, 0);
  Write(scratch, saved, sizeof saved);
  // Without this, a later run at `scratch` could execute the cached clrex instead of the restored
  // bytes.
  ForgetCode(scratch, scratch + sizeof kClrex);
  SetReg(UC_ARM_REG_PC, pc);
  SetReg(UC_ARM_REG_XPSR, xpsr);
  Check(err, "clrex");
}

}  // namespace sim::uc
