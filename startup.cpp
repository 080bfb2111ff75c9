// Vector table, reset hand-off, run-time start, exit path and the handlers
// that park the core.
//
// Nothing here writes to the console. Every way the firmware stops ends in a
// loop that branches to itself: abort after main returns, NmiSR for an NMI,
// FaultISR for a fault, IntDefaultHandler for anything else. Only a reset
// leaves them.

#include <cstddef>
#include <cstdint>

#include "platform/device/registers.h"
#include "platform/device_map.h"

// Placed by firmware.ld.
extern "C" {
extern const std::uint8_t __STACK_TOP[];  // initial main stack pointer
}

// ---- Handlers ---------------------------------------------------------------

extern "C" {
[[gnu::naked]] void ResetISR();
[[gnu::naked]] void _c_int00_noargs();
int _system_pre_init();
[[gnu::naked]] void abort();
}

// Local to this file, but with plain names for debuggers and the simulator.
// Each is one branch to itself: nothing saved, nothing read, no return.
extern "C" {
[[gnu::naked]] static void NmiSR() { asm volatile("b ."); }
[[gnu::naked]] static void FaultISR() { asm volatile("b ."); }
[[gnu::naked]] static void IntDefaultHandler() { asm volatile("b ."); }
}

// A plain jump, not a call: nothing ever returns here.
void ResetISR() { asm volatile("b _c_int00_noargs"); }

// Called before the static data are filled; 0 would skip the fill.
int _system_pre_init() { return 1; }

// The exit path: a no-operation labelled C$$EXIT, then a loop for ever.
void abort() {
  asm volatile(
      ".global \"C$$EXIT\"\n"
      "\"C$$EXIT\":\n"
      "  nop\n"
      "  b .\n");
}

// The run-time start. It keeps no frame of its own: it never returns, and
// main must see the stack pointer at exactly the stack top.
void _c_int00_noargs() {
  asm volatile(
#ifdef __GCC_HAVE_DWARF2_CFI_ASM
      // No caller: lr undefined tells a debugger's unwinder that this is the
      // outermost frame (call frame information only, in .debug_frame).
      "  .cfi_undefined lr\n"
#endif
      // Stack pointer to the stack top, whatever the core or a debugger
      // loaded. r4 keeps the top: .data starts there (firmware.ld checks it),
      // and the hook below leaves r4 as it found it.
      "  ldr r4, =__STACK_END\n"
      "  mov sp, r4\n"
      // Full access to the FPU (CP10, CP11), other CPACR bits kept; the
      // barriers make it take effect before any FPU instruction.
      "  ldr r0, =%c[cpacr]\n"
      "  ldr r1, [r0]\n"
      "  orr r1, r1, %[fpu_full]\n"
      "  str r1, [r0]\n"
      "  dsb\n"
      "  isb\n"
      // The pre-initialisation hook decides whether the static data are filled.
      "  bl _system_pre_init\n"
      "  cbz r0, 7f\n"
      // Fill .data from its image in flash. Its size is fixed by the memory
      // map (kDataSize; the link fails unless firmware.ld agrees), so the
      // copy is written out for it: 16-byte blocks, then words, then bytes,
      // never past its end. r4 is the destination.
      "  ldr r0, =__data_load\n"
      "  .rept %c[blocks]\n"
      "  ldmia r0!, {r1, r2, r3, r5}\n"
      "  stmia r4!, {r1, r2, r3, r5}\n"
      "  .endr\n"
      "  .rept %c[words]\n"
      "  ldmia r0!, {r1}\n"
      "  stmia r4!, {r1}\n"
      "  .endr\n"
      "  .set .Lbyte, 0\n"
      "  .rept %c[bytes]\n"
      "  ldrb r1, [r0, #.Lbyte]\n"
      "  strb r1, [r4, #.Lbyte]\n"
      "  .set .Lbyte, .Lbyte + 1\n"
      "  .endr\n"
      // The size the copy was written for, for firmware.ld's check.
      "  .global __DATA_COPIED\n"
      "  .set __DATA_COPIED, %c[size]\n"
      // main, once, without arguments; its result is dropped.
      "7: bl main\n"
      "  b abort\n"
      :
      : [cpacr] "i"(dev::scb::CPACR), [fpu_full] "i"(dev::scb::kCpacrFpuFull), [size] "i"(dev::kDataSize),
        [blocks] "i"(dev::kDataSize / 16), [words] "i"(dev::kDataSize % 16 / 4), [bytes] "i"(dev::kDataSize % 4));
}

// ---- Vector table -------------------------------------------------------------

namespace {

using Handler = void (*)();

// Device interrupts without a handler: their entries hold 0.
constexpr std::uint8_t kUnusedIrqs[] = {
    41, 42, 52, 53, 64, 65, 66, 67,                                          //
    72, 73, 74, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 85, 86, 87, 88, 89,  //
    90, 91, 107, 108, 114, 115,
};
static_assert(sizeof kUnusedIrqs == 32);

constexpr std::size_t kIrqCount = 139;

}  // namespace

// One word per exception number; the interrupt n has exception number 16 + n.
struct VectorTable {
  const void* initial_sp;    // 0
  Handler reset;             // 1
  Handler nmi;               // 2
  Handler hard_fault;        // 3
  Handler mem_manage;        // 4
  Handler bus_fault;         // 5
  Handler usage_fault;       // 6
  Handler reserved_7_10[4];  // 7..10
  Handler svcall;            // 11
  Handler debug_monitor;     // 12
  Handler reserved_13;       // 13
  Handler pendsv;            // 14
  Handler systick;           // 15
  Handler irq[kIrqCount];    // 16..154
};
static_assert(sizeof(Handler) == 4 && sizeof(const void*) == 4);
static_assert(sizeof(VectorTable) == 155 * 4);
static_assert(offsetof(VectorTable, reset) == 1 * 4);
static_assert(offsetof(VectorTable, hard_fault) == 3 * 4);
static_assert(offsetof(VectorTable, usage_fault) == 6 * 4);
static_assert(offsetof(VectorTable, svcall) == 11 * 4);
static_assert(offsetof(VectorTable, pendsv) == 14 * 4);
static_assert(offsetof(VectorTable, systick) == 15 * 4);
static_assert(offsetof(VectorTable, irq) == 16 * 4);

namespace {

consteval VectorTable BuildVectors() {
  VectorTable t = {
      .initial_sp = __STACK_TOP,
      .reset = ResetISR,
      .nmi = NmiSR,
      .hard_fault = FaultISR,
      // The separate fault exceptions are never enabled; were they, they
      // would land in the default handler, not in FaultISR.
      .mem_manage = IntDefaultHandler,
      .bus_fault = IntDefaultHandler,
      .usage_fault = IntDefaultHandler,
      .reserved_7_10 = {nullptr, nullptr, nullptr, nullptr},
      .svcall = IntDefaultHandler,
      .debug_monitor = IntDefaultHandler,
      .reserved_13 = nullptr,
      .pendsv = IntDefaultHandler,
      .systick = IntDefaultHandler,
      .irq = {},
  };
  for (auto& entry : t.irq) entry = IntDefaultHandler;
  for (auto n : kUnusedIrqs) t.irq[n] = nullptr;
  return t;
}

}  // namespace

// Read by the core at address 0; fixed at link time, never copied to RAM.
extern "C" [[gnu::used, gnu::section(".intvecs")]] constinit const VectorTable g_pfnVectors =
    BuildVectors();
