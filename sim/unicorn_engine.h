// RAII over the emulator's C API.
//
// Every call that can fail is checked and a failure becomes sim::uc::Error
// with the call and the engine's own message. Hooks are owned by move-only
// handles that remove the hook when they go.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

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

class Engine;

class Hook {
 public:
  Hook() = default;
  Hook(uc_engine* uc, uc_hook handle) : uc_(uc), handle_(handle) {}
  Hook(Hook&& other) noexcept { *this = std::move(other); }
  Hook& operator=(Hook&& other) noexcept;
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;
  ~Hook();

 private:
  uc_engine* uc_ = nullptr;
  uc_hook handle_ = 0;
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
  void MapMmio(std::uint32_t address, std::uint32_t size, uc_cb_mmio_read_t read,
               uc_cb_mmio_write_t write, void* user);
  void Write(std::uint32_t address, const void* bytes, std::size_t size);
  void Read(std::uint32_t address, void* bytes, std::size_t size) const;
  std::uint32_t ReadWord(std::uint32_t address) const;
  void WriteWord(std::uint32_t address, std::uint32_t value);

  std::uint32_t Reg(int reg) const;
  void SetReg(int reg, std::uint32_t value);

  // Hooks; the callback types are those of the C API.
  Hook AddCodeHook(uc_cb_hookcode_t cb, void* user, std::uint64_t begin = 1, std::uint64_t end = 0);
  Hook AddInterruptHook(uc_cb_hookintr_t cb, void* user);
  Hook AddInvalidMemoryHook(uc_cb_eventmem_t cb, void* user);
  Hook AddMemoryWriteHook(uc_cb_hookmem_t cb, void* user, std::uint64_t begin, std::uint64_t end);

  // Runs from a Thumb address until stopped; returns the engine's result
  // unchecked, since a fault of the guest ends a run with an error code.
  uc_err Start(std::uint32_t pc);
  void Stop();

 private:
  uc_engine* uc_ = nullptr;
};

}  // namespace sim::uc
