#include "sim/unicorn_engine.h"

#include <utility>

namespace sim::uc {

Error::Error(const std::string& what, uc_err err)
    : std::runtime_error(what + ": " + uc_strerror(err)), code_(err) {}

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw Error(what, err);
}

Hook& Hook::operator=(Hook&& other) noexcept {
  if (this != &other) {
    if (uc_ != nullptr) uc_hook_del(uc_, handle_);
    uc_ = std::exchange(other.uc_, nullptr);
    handle_ = std::exchange(other.handle_, 0);
  }
  return *this;
}

Hook::~Hook() {
  if (uc_ != nullptr) uc_hook_del(uc_, handle_);
}

Engine::Engine() {
  // Thumb mode, then the M4 model: the M-class mode flag alone selects an M33.
  Check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), "uc_open");
  try {
    Check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M4), "select the Cortex-M4 CPU model");
    int model = -1;
    Check(uc_ctl_get_cpu_model(uc_, &model), "read the CPU model");
    if (model != UC_CPU_ARM_CORTEX_M4) throw std::runtime_error("the emulator did not take the Cortex-M4 CPU model");
  } catch (...) {
    uc_close(uc_);
    throw;
  }
}

Engine::~Engine() { uc_close(uc_); }

void Engine::MapMemory(std::uint32_t address, std::uint32_t size, std::uint32_t perms) {
  Check(uc_mem_map(uc_, address, size, perms), "uc_mem_map");
}

void Engine::MapMmio(std::uint32_t address, std::uint32_t size, uc_cb_mmio_read_t read,
                     uc_cb_mmio_write_t write, void* user) {
  Check(uc_mmio_map(uc_, address, size, read, user, write, user), "uc_mmio_map");
}

void Engine::Write(std::uint32_t address, const void* bytes, std::size_t size) {
  Check(uc_mem_write(uc_, address, bytes, size), "uc_mem_write");
}

void Engine::Read(std::uint32_t address, void* bytes, std::size_t size) const {
  Check(uc_mem_read(uc_, address, bytes, size), "uc_mem_read");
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

Hook Engine::AddCodeHook(uc_cb_hookcode_t cb, void* user, std::uint64_t begin, std::uint64_t end) {
  uc_hook h = 0;
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void*>(cb), user, begin, end), "add code hook");
  return Hook(uc_, h);
}

Hook Engine::AddInterruptHook(uc_cb_hookintr_t cb, void* user) {
  uc_hook h = 0;
  Check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(cb), user, 1, 0), "add interrupt hook");
  return Hook(uc_, h);
}

Hook Engine::AddInvalidMemoryHook(uc_cb_eventmem_t cb, void* user) {
  uc_hook h = 0;
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(cb), user, 1, 0),
        "add invalid-memory hook");
  return Hook(uc_, h);
}

Hook Engine::AddMemoryWriteHook(uc_cb_hookmem_t cb, void* user, std::uint64_t begin, std::uint64_t end) {
  uc_hook h = 0;
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(cb), user, begin, end),
        "add memory-write hook");
  return Hook(uc_, h);
}

uc_err Engine::Start(std::uint32_t pc) { return uc_emu_start(uc_, pc | 1u, 0xFFFFFFFFu, 0, 0); }

void Engine::Stop() { Check(uc_emu_stop(uc_), "uc_emu_stop"); }

}  // namespace sim::uc
