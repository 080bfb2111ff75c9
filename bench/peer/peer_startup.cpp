// The peer's start-up, the usual C-library way: the same 155-word vector
// table as the product, then a reset handler that copies .data, clears .bss,
// grants the FPU, runs the C library's initialisation (__libc_init_array),
// calls main and hands its result to exit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/device/registers.h"

extern "C" {
// Placed by peer.ld.
extern const std::uint8_t __STACK_TOP[];
extern const std::uint32_t __data_load[];
extern std::uint32_t __data_start[], __data_end[], __bss_start__[], __bss_end__[];

void __libc_init_array();
int main();
void Reset_Handler();
}

namespace {

void Default_Handler() {
  for (;;) {
  }
}
void NMI_Handler() {
  for (;;) {
  }
}
void HardFault_Handler() {
  for (;;) {
  }
}

using Handler = void (*)();
constexpr std::size_t kEntries = 155;  // 16 core exceptions and 139 interrupts
// Device interrupts without a handler: their entries hold 0, as in the product.
constexpr std::uint8_t kReserved[] = {7, 8, 9, 10, 13};  // exception numbers
constexpr std::uint8_t kUnusedIrqs[] = {41, 42, 52, 53, 64, 65, 66, 67, 72, 73, 74,
                                        75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85,
                                        86, 87, 88, 89, 90, 91, 107, 108, 114, 115};

struct VectorTable {
  const void* initial_sp;
  Handler entry[kEntries - 1];  // exception numbers 1..154
};
static_assert(sizeof(VectorTable) == kEntries * 4);

consteval VectorTable BuildVectors() {
  VectorTable t{__STACK_TOP, {}};
  for (Handler& h : t.entry) h = Default_Handler;
  t.entry[1 - 1] = Reset_Handler;
  t.entry[2 - 1] = NMI_Handler;
  t.entry[3 - 1] = HardFault_Handler;
  for (std::uint8_t n : kReserved) t.entry[n - 1] = nullptr;
  for (std::uint8_t irq : kUnusedIrqs) t.entry[16 + irq - 1] = nullptr;
  return t;
}

}  // namespace

[[gnu::section(".intvecs"), gnu::used]] constinit const VectorTable g_pfnVectors = BuildVectors();

void Reset_Handler() {
  const std::uint32_t* src = __data_load;
  for (std::uint32_t* dst = __data_start; dst < __data_end;) *dst++ = *src++;
  for (std::uint32_t* dst = __bss_start__; dst < __bss_end__;) *dst++ = 0;

  auto* const cpacr = reinterpret_cast<volatile std::uint32_t*>(dev::scb::CPACR);
  *cpacr = *cpacr | dev::scb::kCpacrFpuFull;
  asm volatile("dsb\n isb" ::: "memory");

  __libc_init_array();
  std::exit(main());
}
