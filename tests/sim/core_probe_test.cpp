// The core probes (sim/fixtures/core): each image provokes one behaviour of
// the core and records in SRAM what software sees of it. The table gives
// every word of each record with the value ARMv7-M defines and why.
//
// Evidence, per word:
//   Qemu  the same word from QEMU's mps2-an386 (a Cortex-M4F with its NVIC),
//         checked by the CoreProbesOnQemu tests below;
//   M4    the architecture leaves the value to the implementation: this
//         core's (a Cortex-M4 r0p1 with 3 priority bits and 139 interrupts)
//         where QEMU's model makes another choice, and the Cortex-M4's
//         published cycle timings, which QEMU does not model;
//   Board QEMU does not model it (DWT) or not in this form: the board alone;
//   Arch  the architecture defines it and QEMU departs (the reason says how).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>

#include "sim_test_support.h"

namespace {

enum class Evidence { Qemu, M4, Board, Arch };
enum class End { Done, LockedUp, Asleep };

struct Word {
  std::uint32_t value;
  const char* reason;
  Evidence evidence = Evidence::Qemu;
  const char* symbol = nullptr;  // value is relative to this symbol's address
  std::uint32_t mask = 0xFFFFFFFF;
};

struct Probe {
  const char* name;
  End end;
  std::vector<Word> record;
  const char* qemu_differs = nullptr;  // why QEMU's record is not comparable at all
  std::vector<sim::Injection> inject = {};  // exceptions the board makes pending from outside
};

// Test names and failure messages show the probe's name, not its bytes.
void PrintTo(const Probe& p, std::ostream* out) { *out << p.name; }

constexpr Evidence M4 = Evidence::M4, BoardOnly = Evidence::Board, Q = Evidence::Qemu, Arch = Evidence::Arch;
constexpr std::uint32_t kRecord = 0x20001000;  // sim/fixtures/core/probe.inc
constexpr std::uint32_t kFlagsUnknown = 0x0FFFFFFF;

// The words of the basic frame the fault handlers record (FAULT_HANDLER).
std::vector<Word> FaultRecord(std::uint32_t ipsr, std::uint32_t cfsr, std::uint32_t hfsr, const char* why,
                              std::uint32_t xpsr = 0x61000000) {
  return {{ipsr, why},
          {0xFFFFFFF9, "EXC_RETURN: from thread mode on the main stack"},
          {cfsr, "CFSR: the status bit of the fault"},
          {hfsr, hfsr != 0 ? "HFSR.FORCED: escalated" : "HFSR clear: taken as itself"},
          {0, "stacked return address: the faulting instruction"},
          {xpsr, "stacked xPSR: the flags, T, thread mode"}};
}

std::vector<Word> Join(std::vector<Word> a, const std::vector<Word>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Probe>& Probes() {
  static const std::vector<Probe> probes = {
      {"svc_return", End::Done,
       {{0x200007FC, "MSP before svc: 4 below an 8-byte boundary"},
        {11, "IPSR: SVCall is exception 11"},
        {0xFFFFFFF9, "LR: EXC_RETURN to thread mode, main stack, basic frame"},
        {0x200007D8, "MSP in the handler: 0x7FC realigned to 0x7F8, less 32 bytes"},
        {0, "CONTROL: privileged, main stack, no FP context"},
        {0xA0, "stacked r0"}, {0xA1, "stacked r1"}, {0xA2, "stacked r2"}, {0xA3, "stacked r3"},
        {0xAC, "stacked r12"}, {0xAE, "stacked lr"},
        {2, "stacked return address: the instruction after svc", Q, "svc_site"},
        {0x61000200, "stacked xPSR: flags, T, and bit 9 for the realignment"},
        {0x80B, "ICSR: VECTACTIVE 11, RETTOBASE (nothing else active)"},
        {0x80, "SHCSR: SVCALLACT"},
        {0x600D, "bx lr returned to the instruction after svc"},
        {0x200007FC, "MSP: unstacking undid the realignment"},
        {0x60000000, "xPSR after the return: IPSR 0 (mrs reads EPSR as 0)"},
        {0xA0, "r0 from the frame, not the handler's 0x55"}}},
      {"stkalign_clear", End::Done,
       {{0x200007F4, "MSP before svc: 4 below an 8-byte boundary"},
        {0x200007D4, "MSP in the handler: CCR.STKALIGN clear, 32 bytes lower, no padding"},
        {0x61000000, "stacked xPSR: bit 9 clear"},
        {0x200007F4, "MSP after the return"}}},
      {"return_pop_pc", End::Done,
       {{0x200007F8, "MSP before svc: aligned"},
        {11, "IPSR"},
        {0xFFFFFFF9, "the EXC_RETURN the handler pushed"},
        {0x200007D0, "MSP: the frame at 0x7D8 less the handler's push"},
        {0x600D, "pop {pc} with EXC_RETURN returned"},
        {0x200007F8, "MSP restored"}}},
      {"return_ldr_pc", End::Done,
       {{11, "IPSR"},
        {0x200007D0, "MSP: the frame less the handler's 8 bytes"},
        {0x600D, "ldr pc with EXC_RETURN returned"},
        {0x200007F8, "MSP restored"}}},
      {"nested_irq", End::Done,
       {{0x5C, "in the SVCall handler"},
        {0x200007D8, "its MSP: one frame"},
        {0x10, "IRQ0 (0x40) preempted SVCall (0x80) after the STIR write"},
        {16, "IPSR: IRQ0 is exception 16"},
        {0xFFFFFFF1, "LR: EXC_RETURN to handler mode"},
        {0x200007B8, "MSP: a second frame below the first"},
        {0x10, "ICSR: VECTACTIVE 16, RETTOBASE 0 (SVCall is active below)"},
        {1, "IABR0: IRQ0 active"},
        {0x80, "SHCSR: SVCall still active"},
        {0x2100000B, "stacked xPSR: the preempted handler's IPSR 11"},
        {0x5C2, "IRQ0 returned into the SVCall handler"},
        {0x80B, "ICSR: RETTOBASE again"},
        {0x600D, "SVCall returned to thread mode"},
        {0, "IPSR 0"}}},
      {"psp_thread", End::Done,
       {{3, "CONTROL in thread mode: PSP, unprivileged"},
        {11, "IPSR"},
        {0xFFFFFFFD, "LR: EXC_RETURN to thread mode on the process stack"},
        {1, "CONTROL in the handler: SPSEL reads 0, nPRIV as the thread set it"},
        {0x20000BE0, "PSP: the frame went to the process stack"},
        {0x200007F8, "MSP: the main stack untouched"},
        {0x21000000, "stacked xPSR"},
        {0x600D, "returned"},
        {2, "CONTROL: SPSEL from EXC_RETURN, nPRIV as the handler wrote it"},
        {0x20000C00, "PSP: frame popped"}}},
      {"fp_lazy", End::Done,
       {{4, "CONTROL.FPCA: an FP instruction with FPCCR.ASPEN set"},
        {0x200007F8, "MSP before svc"},
        {11, "IPSR"},
        {0xFFFFFFE9, "LR: EXC_RETURN bit 4 clear, the extended frame"},
        {0, "CONTROL in the handler: FPCA cleared on entry"},
        {0x20000790, "MSP: a 0x68-byte frame"},
        {0xC0000019, "FPCCR: LSPACT, THREAD, HFRDY; MMRDY and BFRDY clear (those faults are disabled)"},
        {0x20, "FPCAR: the frame's s0 slot"},
        {0, "s0's slot before the handler uses the FPU: not stacked yet"},
        {0x3F800000, "s0's slot after the handler's first FP instruction: 1.0 stacked"},
        {0xC0000018, "FPCCR: LSPACT cleared"},
        {4, "CONTROL: the handler's FP instruction set FPCA"},
        {0x600D, "returned"},
        {4, "CONTROL: FPCA from EXC_RETURN"},
        {0x200007F8, "MSP: the extended frame popped"},
        {0x3F800000, "s0 restored: the handler's 2.0 is gone"}}},
      {"fp_eager", End::Done,
       {{0xFFFFFFE9, "LR: extended frame"},
        {0x80000000, "FPCCR: LSPEN clear, nothing deferred"},
        {0x3F800000, "s0 stacked at entry"},
        {0x40400000, "s15 stacked at entry"},
        {0x600D, "returned"},
        {0x3F800000, "s0 restored from the frame"}}},
      {"fp_process_nested", End::Done,
       {{0xFFFFFFED, "LR: thread mode, process stack, extended frame"},
        {0x20000B98, "PSP: a 0x68-byte frame below 0xC00"},
        {0x200007F8, "MSP: untouched"},
        {0, "CONTROL in the handler: FPCA and SPSEL clear"},
        {4, "CONTROL: the handler's FP instruction set FPCA"},
        {0xFFFFFFE1, "LR of the nested interrupt: handler mode, extended frame"},
        {0x20000790, "MSP: the extended frame on the main stack"},
        {0, "CONTROL in the nested handler: FPCA clear"},
        {0x3F800000, "the thread's s0 in its frame: stacked at the handler's FP instruction"},
        {0x5C2, "the interrupt returned into SVCall"},
        {0x600D, "SVCall returned to thread mode"},
        {6, "CONTROL: SPSEL and FPCA from EXC_RETURN 0xFFFFFFED"},
        {0x20000C00, "PSP: the extended frame popped"},
        {0x3F800000, "s0 restored: the handler's 2.0 is gone"}}},
      {"fp_new_context", End::Done,
       {{0x02C00000, "FPDSCR: DN and RMode round towards zero, as written"},
        {0, "the thread's FPSCR"},
        {0, "CONTROL in the handler: FPCA cleared on entry"},
        {0x02C00000, "FPSCR at the handler's first FP instruction: AHP, DN, FZ and RMode from FPDSCR"},
        {4, "CONTROL: that instruction set FPCA"},
        {0x600D, "returned"},
        {0, "FPSCR: the thread's again, from the extended frame"}}},
      {"fp_no_aspen", End::Done,
       {{0, "CONTROL: without ASPEN an FP instruction leaves FPCA clear"},
        {0x200007F8, "MSP before svc"},
        {0xFFFFFFF9, "LR: basic frame"},
        {0x200007D8, "MSP: 32 bytes"},
        {0x600D, "returned"}}},
      {"invpc_bad_value", End::Done,
       {{6, "IPSR: UsageFault in place of the return"},
        {0xFFFFFFF5, "LR: the EXC_RETURN that failed"},
        {0x40000, "CFSR.INVPC"},
        {0, "HFSR clear"},
        {0, "no new frame: the SVCall frame's return address, after the svc"},
        {0x61000000, "that frame's xPSR"}}},
      {"invpc_thread_with_active", End::Done,
       {{16, "in IRQ0, nested on SVCall"},
        {6, "IPSR: UsageFault (priority 0) for the return to thread mode"},
        {0xFFFFFFF9, "LR: the value that failed"},
        {0x40000, "CFSR.INVPC: another exception is active and NONBASETHRDENA is clear"},
        {0, "HFSR clear"},
        {0, "IRQ0's frame: IRQ0 came in right after the STIR write"},
        {0x2100000B, "its xPSR: SVCall's IPSR"}}},
      {"invpc_frame_ipsr", End::Done,
       {{0x20000BE0, "PSP in SVCall: the frame whose IPSR the handler sets to 3"},
        {6, "IPSR: UsageFault after the return to thread mode found IPSR 3 in the frame"},
        {0xFFFFFFFD, "LR: the EXC_RETURN that failed"},
        {0x40000, "CFSR.INVPC"},
        {0x20000BE0, "PSP: the frame pushed again on the stack EXC_RETURN named (QEMU pushes on MSP)", Arch},
        {0x200007F8, "MSP: untouched (QEMU: 0x7D8)", Arch},
        {0x70008, "SHCSR: UsageFault active, SVCall no longer; the fault enables"},
        {0, "stacked return address: where the return would have gone", Arch},
        {0x21000003, "stacked xPSR: as popped, IPSR 3", Arch}}},
      {"unstack_error", End::Done,
       {{5, "BusFault: the return could not read its frame"},
        {0xFFFFFFFD, "LR: the EXC_RETURN that failed, though the return went through r1"},
        {0x800, "CFSR.UNSTKERR"},
        {0, "HFSR clear"},
        {0x60000000, "PSP where the handler left it: nothing popped"},
        {0x200007F8, "MSP: tail-chained, no frame of its own"},
        {0x70002, "SHCSR: BusFault active, SVCall deactivated by the return"},
        {0, "CONTROL in the handler"}}},
      {"stack_error", End::Done,
       {{5, "BusFault: svc's frame could not be written; SVCall did not run"},
        {0xFFFFFFFD, "LR: the EXC_RETURN of the entry from thread mode on the process stack"},
        {0x1000, "CFSR.STKERR"},
        {0, "HFSR clear"},
        {0x600000E0, "PSP: moved by the frame all the same"},
        {0x200007F8, "MSP: the BusFault arrived late, on the same frame: nothing stacked again"},
        {0x78002, "SHCSR: BusFault active, SVCALLPENDED: the svc waits"},
        {0xB805, "ICSR: VECTPENDING 11, RETTOBASE, VECTACTIVE 5"}}},
      {"stack_error_svc_first", End::Done,
       {{0x5C, "SVCall (0) ran: of the two it outranks the derived BusFault (0x80)"},
        {11, "IPSR"},
        {0xFFFFFFFD, "LR: from thread mode on the process stack"},
        {0x1000, "CFSR.STKERR"},
        {0x600000E0, "PSP: moved by the frame"},
        {0x74080, "SHCSR: SVCALLACT, BUSFAULTPENDED, the fault enables"},
        {0x580B, "ICSR: VECTPENDING 5, RETTOBASE, VECTACTIVE 11"}}},
      {"tail_chain", End::Done,
       {{0x5C, "in SVCall (0x80)"},
        {0x200007D8, "its MSP"},
        {0x1041180B, "ICSR: PENDSVSET, ISRPENDING, VECTPENDING 17 (IRQ1 outranks PendSV), RETTOBASE, VECTACTIVE 11"},
        {0x11, "IRQ1 (0xC0) first"},
        {0xFFFFFFF9, "its LR: tail-chained, back to thread mode"},
        {0x200007D8, "the same frame: nothing stacked again"},
        {0x1000E811, "ICSR: VECTPENDING 14, PendSV still pending"},
        {0x14, "then PendSV (0xE0)"},
        {0xFFFFFFF9, "its LR"},
        {0x200007D8, "the same frame"},
        {0x600D, "then thread mode"}}},
      {"nvic_registers", End::Done,
       {{0xA, "a disabled interrupt made pending is not taken"},
        {4, "ISPR0: IRQ2 pending"},
        {0x00400800, "ICSR: ISRPENDING; VECTPENDING 0, counting enabled ones only"},
        {0x12, "IRQ2 taken once ISER enabled it"},
        {4, "IABR0: IRQ2 active"},
        {0, "ISPR0: pending cleared on entry"},
        {0x812, "ICSR: VECTACTIVE 18, RETTOBASE"},
        {0xB, "returned"},
        {0, "ISPR0 after the return"},
        {4, "ISER0"},
        {0, "ISER0 after ICER"},
        {0, "ISPR0 after ICPR cleared IRQ4"},
        {0xC, "IRQ4, cleared before it was enabled, never ran"},
        {0x13, "STIR made IRQ3 pending: taken"},
        {0xD, "done"}}},
      {"primask", End::Done,
       {{0xA, "PRIMASK held the enabled interrupt"},
        {1, "ISPR0: pending"},
        {1, "PRIMASK"},
        {0x10, "taken right after cpsie i"},
        {0, "PRIMASK in the handler, as cpsie left it"},
        {0xB, "returned"}}},
      {"it_unmask", End::Done,
       {{0xA, "PRIMASK held the enabled interrupt"},
        {0x10, "taken once the IT block that cleared PRIMASK is over (QEMU: right after the msr; the architecture: at the latest after the isb)"},
        {0xB, "then the code after the block"},
        {0xC, "not again"},
        {0xD, "BASEPRI 0x40 held it"},
        {0x10, "taken once the IT block that cleared BASEPRI is over"},
        {0xE, "then the code after the block"}}},
      {"basepri", End::Done,
       {{0xA, "BASEPRI 0x40 held the interrupt of priority 0x80"},
        {0x11, "0x20 is above BASEPRI: taken"},
        {0x40, "BASEPRI in the handler"},
        {0xB, "returned"},
        {0x40, "BASEPRI_MAX 0x80 would lower the mask: ignored"},
        {0x20, "BASEPRI_MAX 0x20 raises it"},
        {0x10, "BASEPRI 0 let the held one in"},
        {0xC, "returned"}}},
      {"basepri_bits", End::Done,
       {{0x20, "BASEPRI: 0x3F keeps the 3 implemented bits", M4},
        {0xA, "BASEPRI 0x20 held the interrupt of priority 0x20", M4},
        {16, "BASEPRI 0x1F is 0, which masks nothing: IRQ0 taken", M4},
        {0, "BASEPRI in the handler", M4},
        {0xB, "returned", M4},
        {0, "BASEPRI reads 0", M4}},
       "QEMU implements 8 priority bits: BASEPRI 0x3F lets priority 0x20 in"},
      {"primask_escalation", End::Done,
       FaultRecord(3, 0x10000, 0x40000000, "HardFault: PRIMASK makes the execution priority 0, UsageFault cannot preempt")},
      {"faultmask_lockup", End::LockedUp,
       {{0xA, "before cpsid f"}, {1, "FAULTMASK set: the fault after it locks the core up"}}},
      {"faultmask_masks", End::Done,
       {{0xA, "FAULTMASK held the enabled interrupt of priority 0"},
        {1, "ISPR0: pending"},
        {2, "NMI (ICSR.NMIPENDSET) is taken in spite of FAULTMASK"},
        {0xFFFFFFF9, "its LR"},
        {1, "FAULTMASK in the NMI handler"},
        {0xB, "NMI returned"},
        {1, "FAULTMASK: a return from NMI leaves it set"},
        {0x10, "IRQ0 taken right after cpsie f"},
        {0, "FAULTMASK in its handler"},
        {0xC, "returned"}}},
      {"faultmask_negative_priority", End::Done,
       {{2, "IPSR: NMI"},
        {0, "cpsid f in NMI (priority -2): FAULTMASK stays clear (QEMU 7.2 sets it)", Arch},
        {0, "msr faultmask of 1 in NMI: likewise (QEMU: 1)", Arch},
        {0xA, "NMI returned"},
        {0, "FAULTMASK after the return (QEMU: 1, which a return from NMI keeps)", Arch},
        {3, "IPSR: HardFault, the udf escalated (UsageFault disabled)"},
        {0, "cpsid f in HardFault (priority -1): FAULTMASK stays clear (QEMU: 1)", Arch},
        {0, "msr faultmask of 1 in HardFault: likewise (QEMU: 1)", Arch},
        {0xB, "HardFault returned past the udf"},
        {0, "FAULTMASK after the return"}}},
      {"fault_in_hardfault", End::LockedUp,
       {{0xA, "before the fault"}, {3, "in HardFault: its own fault locks the core up"}}},
      {"faultmask_cleared_on_return", End::Done,
       {{1, "FAULTMASK set in the handler"}, {0x600D, "returned"}, {0, "the return cleared FAULTMASK"}}},
      {"svc_escalation", End::Done,
       {{3, "HardFault: svc in the SVCall handler cannot preempt it"},
        {0xFFFFFFF1, "LR: nested on SVCall"},
        {0, "CFSR clear"},
        {0x40000000, "HFSR.FORCED"},
        {2, "return address after the second svc"},
        {0x6100000B, "stacked xPSR: SVCall's IPSR"}}},
      {"shcsr_pended", End::Done,
       {{16, "in IRQ0 (0x40)"},
        {0x8000, "SHCSR: SVCALLPENDED as written"},
        {0xB810, "ICSR: VECTPENDING 11, RETTOBASE, VECTACTIVE 16; ISRPENDING clear (SVCall is no interrupt)"},
        {11, "SVCall (0x80) after IRQ0's return"},
        {0xFFFFFFF9, "its LR: tail-chained from IRQ0, back to thread mode"},
        {0x80, "SHCSR: SVCALLACT, no longer pended"},
        {0x600D, "thread mode"}}},
      {"icsr_pend_clear", End::Done,
       {{0x1400E800, "ICSR: PENDSVSET, PENDSTSET, VECTPENDING 14 (PendSV before SysTick), RETTOBASE"},
        {0x0400F800, "PENDSVCLR: SysTick pending alone"},
        {0x800, "PENDSTCLR: nothing pending"},
        {0xFA050000, "AIRCR: a write without the key is ignored"},
        {0xFA050300, "with the key PRIGROUP 3"},
        {0x600D, "nothing left to take after cpsie i"}}},
      {"pending_order", End::Done,
       {{17, "IRQ1 first: group 0x40, subpriority 0, the lower number of the two"},
        {0xFFFFFFF9, "from thread mode"},
        {18, "IRQ2: the same priority, tail-chained"},
        {0xFFFFFFF9, "its LR"},
        {16, "IRQ0 last: the same group, subpriority 0x20"},
        {0xFFFFFFF9, "its LR"},
        {0x600D, "thread mode"}}},
      {"prigroup", End::Done,
       {{0xFA050500, "AIRCR: the key reads back as 0xFA05, PRIGROUP 5"},
        {0x10, "IRQ0 (0x20)"},
        {0x10E, "IRQ1 (0x00) did not preempt: group priority bits 7:6 are equal"},
        {0x11, "IRQ1 after IRQ0"},
        {0xA, "thread"},
        {0x12, "IRQ2 (0x20)"},
        {0x13, "PRIGROUP 0: IRQ3 (0x00) preempts"},
        {0x12E, "then IRQ2 resumes"},
        {0xB, "thread"}}},
      {"fault_undefined", End::Done, FaultRecord(6, 0x10000, 0, "UsageFault, UNDEFINSTR")},
      {"fault_undefined_escalated", End::Done, FaultRecord(3, 0x10000, 0x40000000, "HardFault: UsageFault disabled")},
      {"fault_invstate", End::Done,
       FaultRecord(6, 0x20000, 0, "UsageFault, INVSTATE at the even target", 0x60000000)},
      {"return_thumb_clear", End::Done,
       {{6, "UsageFault at the first instruction after a return to a frame with T clear"},
        {0xFFFFFFF9, "EXC_RETURN"},
        {0x20000, "CFSR.INVSTATE (QEMU: UNALIGNED)", Arch},
        {0, "HFSR clear"},
        {0, "stacked return address: where the return went"},
        {0x60000000, "stacked xPSR: T still clear"}}},
      {"vector_even", End::Done,
       {{6, "UsageFault at the first instruction of a handler whose vector is even"},
        {0xFFFFFFF1, "LR: nested on SVCall (0x80)"},
        {0x20000, "CFSR.INVSTATE (QEMU: UNALIGNED)", Arch},
        {0, "HFSR clear"},
        {0, "stacked return address: the handler's first instruction"},
        {0x6000000B, "stacked xPSR: T clear, SVCall's IPSR"}}},
      {"fault_nocp", End::Done, FaultRecord(6, 0x80000, 0, "UsageFault, NOCP: CPACR denies the FPU")},
      {"fault_unaligned_ldrd", End::Done, FaultRecord(6, 0x1000000, 0, "UsageFault, UNALIGNED: ldrd")},
      {"fault_unaligned_strd", End::Done, FaultRecord(6, 0x1000000, 0, "UsageFault, UNALIGNED: strd")},
      {"fault_unaligned_ldm", End::Done, FaultRecord(6, 0x1000000, 0, "UsageFault, UNALIGNED: ldm")},
      {"unaligned_ldr", End::Done,
       Join({{0x55443322, "an unaligned ldr works while UNALIGN_TRP is clear"},
             {0x3322, "so does ldrh"},
             {0x200, "CCR at reset: STKALIGN only"}},
            FaultRecord(6, 0x1000000, 0, "UsageFault, UNALIGNED: ldrh once UNALIGN_TRP is set"))},
      {"div_by_zero", End::Done,
       Join({{0, "sdiv by 0 gives 0 while DIV_0_TRP is clear"}, {0, "udiv too"}},
            FaultRecord(6, 0x2000000, 0, "UsageFault, DIVBYZERO once DIV_0_TRP is set"))},
      {"fault_precise_bus", End::Done,
       {{5, "BusFault"},
        {0xFFFFFFF9, "EXC_RETURN"},
        {0x8200, "CFSR: PRECISERR, BFARVALID"},
        {0, "HFSR clear"},
        {0x60000010, "BFAR: the address of the load"},
        {0, "stacked return address: the load"},
        {0x61000000, "stacked xPSR"}}},
      {"fault_imprecise_store", End::Done,
       {{5, "BusFault"},
        {0xFFFFFFF9, "EXC_RETURN"},
        {0x400, "CFSR.IMPRECISERR: the write buffer took the store (BFAR not valid)", M4},
        {0, "HFSR clear"},
        {0, "stacked return address: the instruction after the store", M4},
        {0x21000000, "stacked xPSR"}},
       "QEMU has no write buffer: its fault is precise, with BFAR (fault_precise_store is that case)"},
      {"fault_precise_store", End::Done,
       {{5, "BusFault"},
        {0xFFFFFFF9, "EXC_RETURN"},
        {0x8200, "CFSR: PRECISERR, BFARVALID: ACTLR.DISDEFWBUF set"},
        {0, "HFSR clear"},
        {0x60000020, "BFAR: the store's address"},
        {0, "stacked return address: the store"},
        {0x21000000, "stacked xPSR"}}},
      {"late_arrival", End::Done,
       {{17, "IRQ1 (0x40) first of the two pending at once"},
        {0xFFFFFFF9, "its LR: entered from thread mode, not nested"},
        {1, "ISPR0: IRQ0 still pending"},
        {16, "IRQ0 (0x80) tail-chained after it"},
        {0xFFFFFFF9, "its LR: back to thread mode"},
        {0x600D, "thread mode"}}},
      {"fault_ibuserr", End::Done,
       FaultRecord(5, 0x100, 0, "BusFault, IBUSERR: the fetch from where nothing answers; BFAR not valid")},
      {"fault_bkpt", End::Done,
       Join({{2, "DFSR.BKPT: the debug event is recorded (QEMU: 0)", Arch}},
            {{3, "HardFault: bkpt with no debugger and the debug monitor disabled"},
             {0xFFFFFFF9, "EXC_RETURN"},
             {0, "CFSR clear"},
             {0x80000000, "HFSR.DEBUGEVT (QEMU: FORCED)", Arch},
             {0, "stacked return address: the bkpt"},
             {0x61000000, "stacked xPSR"}})},
      {"return_value_in_thread", End::Done,
       FaultRecord(4, 0x1, 0, "MemManage, IACCVIOL: in thread mode 0xFFFFFFF9 is a branch into the system region")},
      {"unprivileged_scs", End::Done,
       Join({{16, "unprivileged STIR write with CCR.USERSETMPEND: IRQ0 taken"}, {0xA, "back in thread mode"}},
            {{5, "BusFault: an unprivileged read of ISER0"},
             {0xFFFFFFF9, "EXC_RETURN"},
             {0x8200, "CFSR: PRECISERR, BFARVALID"},
             {0, "HFSR clear"},
             {0xE000E100, "BFAR: ISER0"},
             {0, "stacked return address: the load"},
             {0x21000000, "stacked xPSR"}})},
      {"fault_vector_table", End::Done,
       {{3, "HardFault: IRQ16's vector lies past the end of SRAM", BoardOnly},
        {0xFFFFFFF9, "EXC_RETURN", BoardOnly},
        {0x2, "HFSR.VECTTBL", BoardOnly},
        {0, "CFSR clear", BoardOnly},
        {0x10000, "ISPR0: IRQ16 still pending, never taken", BoardOnly},
        {0, "IABR0: not active", BoardOnly}},
       "QEMU's SRAM is larger: the entry is readable there"},
      {"fault_execute_never", End::Done,
       FaultRecord(4, 0x1, 0, "MemManage, IACCVIOL: the system region never executes")},
      {"fault_even_reset_vector", End::Done,
       {{3, "HardFault on the first instruction: INVSTATE escalated (UsageFault disabled at reset)"},
        {0xFFFFFFF9, "EXC_RETURN"},
        {0x20000, "CFSR.INVSTATE"},
        {0x40000000, "HFSR.FORCED"},
        {0, "stacked return address: the reset vector's even address"},
        {0, "stacked xPSR: T clear (the flags are UNKNOWN at reset)", Q, nullptr, kFlagsUnknown}}},
      {"it_store_after_fault", End::Done,
       {{0, "the store after the faulting load in the IT block did not run"},
        {0x61000400, "stacked xPSR: the IT state of the load, one instruction to follow"}}},
      {"it_state_after_loop", End::Done,
       {{0x61000000, "stacked xPSR: no IT state, the IT block above the load had ended"}}},
      {"it_svc", End::Done,
       {{0x61000C00, "stacked xPSR: the IT state of the two instructions after svc"},
        {2, "the return resumed the IT block: addeq ran, addne did not"}}},
      {"exclusive_cleared", End::Done,
       {{0, "strex right after its ldrex: done"},
        {1, "strex after an svc between it and its ldrex: entry and return cleared the monitor"},
        {0, "and it stored nothing"},
        {0, "strexb after a new ldrexb: done"},
        {0x55, "the byte it stored"}}},
      {"exclusive_cleared_it", End::Done,
       {{1, "strexeq in an IT block after an svc between it and its ldrex: failed"},
        {0x11, "addeq after it in the block saw the status 1"},
        {0, "and it stored nothing"},
        {0, "the same strexeq after a new ldrex: done"},
        {0x55, "the word it stored"}}},
      {"exclusive_unaligned", End::Done,
       {{6, "UsageFault: ldrex at a halfword boundary, UNALIGN_TRP clear"},
        {0x1000000, "CFSR.UNALIGNED"},
        {0, "stacked return address: the ldrex", Q, "site_ldrex"},
        {0, "ldrexh and strexh at a halfword boundary: done"},
        {0x00550000, "the halfword strexh stored"},
        {6, "UsageFault: ldrexh at an odd address (a BusFault before)"},
        {0x1000000, "CFSR.UNALIGNED"},
        {0, "stacked return address: the ldrexh", Q, "site_ldrexh"},
        {0x600D, "on after the handler stepped over it"}}},
      {"exclusive_unaligned_store", End::Done,
       {{6, "UsageFault: strex at a halfword boundary, with no load-exclusive before it", Arch},
        {0x1000000, "CFSR.UNALIGNED: the alignment check comes before the monitor's", Arch},
        {0, "stacked return address: the strex", Arch, "site_strex"},
        {6, "UsageFault: strexh at an odd address", Arch},
        {0x1000000, "CFSR.UNALIGNED", Arch},
        {0, "stacked return address: the strexh", Arch, "site_strexh"},
        {0xAA, "neither wrote its status register", Arch},
        {0, "nor stored anything", Arch}},
       "QEMU checks a store-exclusive's address against its monitor first: it fails without a fault"},
      {"sysresetreq", End::Done,
       {{0x5E5E7, "started again after SYSRESETREQ, SRAM kept"},
        {0, "PRIMASK: cleared by the reset"},
        {0, "FAULTMASK: cleared"},
        {0, "BASEPRI: cleared"},
        {0, "CONTROL: the main stack again"},
        {0, "SHCSR: the fault enables cleared"},
        {0, "VTOR: 0"},
        {0xFA050000, "AIRCR: PRIGROUP 0 again"},
        {0x200, "CCR: STKALIGN only, DIV_0_TRP cleared"},
        {0, "SHPR2: SVCall's priority 0"},
        {0, "ISER0: no interrupt enabled"},
        {0, "ISPR0: the pending interrupt forgotten"},
        {0, "IPR0: priorities 0"}}},
      {"vtor", End::Done,
       {{0x20003000, "VTOR"}, {0x5AA, "SVCall through the table in SRAM"}, {0xF1A5, "VTOR 0: the flash table again"}}},
      {"priority_bits", End::Done,
       {{0xE0E0E0E0, "IPR0: 3 priority bits, the high ones (QEMU implements 8)", M4},
        {0x00E0E0E0, "SHPR1: MemManage, BusFault, UsageFault; byte 3 reserved", M4},
        {0xE0000000, "SHPR2: SVCall only", M4},
        {0xE0E000E0, "SHPR3: SysTick, PendSV, DebugMonitor; byte 1 reserved", M4},
        {4, "ICTR: 139 interrupts need 5 words of 32 (QEMU's board has 32)", M4}}},
      {"systick", End::Done,
       {{4, "SYST_CSR at reset: CLKSOURCE set, the core clock (QEMU: 0, an external reference)", M4},
        {0, "SYST_CVR after a write: 0"},
        {15, "IPSR: SysTick"},
        {0x10007, "SYST_CSR: COUNTFLAG after the wrap, enabled, TICKINT, core clock"},
        {7, "COUNTFLAG cleared by the read"},
        {0x600D, "returned"},
        {99999, "SYST_RVR"}}},
      {"systick_idle", End::Done,
       {{15, "IPSR: SysTick, taken in the thread's idle branch to itself (it does not end the run)"},
        {0, "stacked return address: the idle loop", Q, "idle_loop"},
        {0x600D, "the handler sent the thread on"}}},
      {"cycle_counter", End::Done,
       {{0, "CYCCNT stands still while CYCCNTENA is clear", BoardOnly},
        {1, "then counts at least a cycle an instruction", BoardOnly},
        {0, "and stands still again once TRCENA is clear", BoardOnly},
        {0, "CPICNT: not enabled, 0", BoardOnly},
        {0, "FOLDCNT: not enabled, 0", BoardOnly}}},
      // Cycles of sequences (sim/cycle_table.h). M4: the Cortex-M4's
      // published timing, P taken as 1; Board: the board's reading or
      // approximation. QEMU models no cycles.
      {"cycle_timing", End::Done,
       {{3, "ldr; ldr: neighbouring loads pipeline, 2 then 1", M4},
        {4, "ldr; ldr; ldr: 2, 1, 1", M4},
        {3, "ldr; str of what it loaded: the store pipelines too", M4},
        {4, "ldr; ldr from the address it loaded: no pipelining, 2 and 2", M4},
        {4, "str (register offset); ldr: nothing pipelines after a store", M4},
        {5, "ldr; ldm of two: an ldm does not pipeline, 2 and 1 + 2", M4},
        {3, "ldr with writeback; ldr from the new base: pipelines, the base is no result", BoardOnly},
        {2, "b to the next instruction: taken, 1 + P", M4},
        {3, "cmp; beq to the next instruction, taken: 1 + 1 + P", M4},
        {3, "cmp; beq.w to the next instruction, taken: 1 + 1 + P", M4},
        {2, "cmp; bne to the next instruction, not taken: 1 + 1", M4},
        {7, "udiv 1 / 4: 7 whatever the operands (the core: 2 to 12, by them)", BoardOnly},
        {7, "udiv 0xFFFFFFFF / 1: 7 as well", BoardOnly}}},
      {"bitband_sram", End::Done,
       {{0x20, "bit 5 set, bit 8 cleared through the alias"},
        {2, "bit 33 of the region: bit 1 of the next word"},
        {1, "the alias of a set bit reads 1"},
        {0, "of a clear bit 0"},
        {0x30, "a byte write of 0xFF to an alias sets its bit"}}},
      {"bitband_peripheral", End::Done,
       {{1, "RCGCGPIO: bit 0 set through the alias", BoardOnly},
        {0x20, "GPIO port A DEN: bit 5 set, bit 3 set and cleared again", BoardOnly},
        {1, "the alias of a set bit reads 1", BoardOnly},
        {0, "of a clear bit 0", BoardOnly}},
       "the registers are the board's; QEMU's board has other devices"},
      {"cpuid", End::Done, {{0x410FC241, "CPUID: Cortex-M4 r0p1 (QEMU: r0p0)", M4}}},
      {"reset_values", End::Done,
       {{0xFFFFFFFF, "LR at reset"},
        {0, "PRIMASK"}, {0, "FAULTMASK"}, {0, "BASEPRI"}, {0, "CONTROL"},
        {0, "xPSR (flags aside): thread mode; mrs reads EPSR as 0"},
        {0x800, "ICSR: RETTOBASE"},
        {0, "VTOR"},
        {0xFA050000, "AIRCR"},
        {0, "SCR"},
        {0x200, "CCR: STKALIGN"},
        {0, "SHPR1"}, {0, "SHPR2"}, {0, "SHPR3"},
        {0, "SHCSR"}, {0, "CFSR"}, {0, "HFSR"}, {0, "CPACR: no FPU access"},
        {0xC0000000, "FPCCR: ASPEN, LSPEN"},
        {4, "SYST_CSR: CLKSOURCE (QEMU: 0)", M4},
        {0, "ISER0"}, {0, "ISPR0"}, {0, "IABR0"}, {0, "IPR0"},
        {0, "DFSR"}, {0, "ACTLR"}, {0, "FPDSCR"},
        {0x10110021, "MVFR0: single precision, square root, divide, 16 registers"},
        {0x11000011, "MVFR1: fused multiply-add, half precision, FZ and DN"}}},
      {"sleep_wfi_wakes", End::Done,
       {{0xA, "before wfi"}, {15, "SysTick woke wfi and ran first"}, {0xB, "then the code after wfi"}}},
      {"sleep_wfi_masked", End::Done,
       {{0xA, "PRIMASK set: SysTick ended wfi but was not taken"},
        {0x04000000, "ICSR.PENDSTSET"},
        {15, "taken after cpsie i"},
        {0xB, "returned"}}},
      {"sleep_wfe_wakes", End::Done,
       {{0xA, "before wfe, the event register cleared by sev; wfe"},
        {15, "wfe slept until SysTick, which ran first"},
        {0xB, "then the code after wfe"}},
       "QEMU's wfe does not sleep: it goes on at once"},
      {"sleep_wfe_sevonpend", End::Done,
       {{0xA, "before wfe, the event register cleared", BoardOnly},
        {0xB, "the injected IRQ3 becoming pending woke wfe (SEVONPEND), PRIMASK set", BoardOnly},
        {8, "ISPR0: IRQ3 pending, not taken: disabled and masked", BoardOnly}},
       "QEMU has no injection from outside",
       {{sim::Injection::Kind::Irq, 3, 100'000}}},
      {"sleep_wfe_event", End::Done, {{0xA, "sev set the event register: wfe went on at once"}}},
      {"sleep_on_exit", End::Done,
       {{0xA, "before wfi"},
        {15, "first tick"},
        {15, "second: the return slept again (SLEEPONEXIT), thread code did not run"},
        {15, "third, which clears SLEEPONEXIT"},
        {0xB, "then thread mode goes on after wfi"}},
       "QEMU 7.2 does not model SLEEPONEXIT: its first return goes back to thread mode"},
      {"inject_irq", End::Done,
       {{0xA, "the injected IRQ5 is pending: not taken, it is not enabled", BoardOnly},
        {0x20, "ISPR0: IRQ5", BoardOnly},
        {0xB, "enabled but masked by PRIMASK: still not taken", BoardOnly},
        {0x20, "ISPR0: still pending", BoardOnly},
        {21, "IPSR: IRQ5 taken right after cpsie i", BoardOnly},
        {0, "ISPR0: cleared on entry", BoardOnly},
        {0x20, "IABR0: IRQ5 active", BoardOnly},
        {0xC, "returned", BoardOnly}},
       "QEMU has no injection from outside",
       {{sim::Injection::Kind::Irq, 5, 100}}},
      {"sleep_forever", End::Asleep, {{0xA, "wfi with nothing that could ever wake the core"}}},
  };
  return probes;
}

std::string ProbePath(const std::string& name) { return simtest::Fixture("core/" + name); }

const sim::ElfImage& ProbeImage(const std::string& name) {
  static std::map<std::string, std::unique_ptr<sim::ElfImage>> images;
  auto& image = images[name];
  if (!image) image = std::make_unique<sim::ElfImage>(sim::ElfImage::Load(ProbePath(name)));
  return *image;
}

std::uint32_t Expected(const Probe& p, const Word& w) {
  if (w.symbol == nullptr) return w.value;
  const auto address = ProbeImage(p.name).symbol_table().Address(w.symbol);
  EXPECT_TRUE(address.has_value()) << p.name << " has no symbol " << w.symbol;
  return address.value_or(0) + w.value;
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", v);
  return text;
}

// Compares a record with the table; on the second model only its Qemu rows.
void Compare(const Probe& p, const std::vector<std::uint32_t>& record, bool qemu_rows_only) {
  ASSERT_EQ(record.size(), p.record.size()) << p.name << ": the record has another length";
  for (std::size_t i = 0; i < record.size(); ++i) {
    const Word& w = p.record[i];
    if (qemu_rows_only && w.evidence != Evidence::Qemu) continue;
    EXPECT_EQ(Hex(record[i] & w.mask), Hex(Expected(p, w) & w.mask)) << p.name << " word " << i << ": " << w.reason;
  }
}

class CoreProbe : public ::testing::TestWithParam<Probe> {};

TEST_P(CoreProbe, RecordsWhatTheArchitectureDefines) {
  const Probe& p = GetParam();
  sim::Options options;
  options.max_instructions = 2'000'000;
  options.inject = p.inject;
  const auto run = simtest::RunImage(ProbeImage(p.name), options);
  switch (p.end) {
    case End::Done:
      ASSERT_EQ(run.result.symbol, "probe_done") << sim::Describe(run.result.outcome) << " at " << run.result.where
                                                 << " " << run.result.message;
      break;
    case End::LockedUp: ASSERT_EQ(run.result.outcome, sim::Outcome::LockedUp) << run.result.where; break;
    case End::Asleep: ASSERT_EQ(run.result.outcome, sim::Outcome::Asleep) << run.result.where; break;
  }
  const auto count_bytes = run.board->ReadMemory(kRecord, 4);
  std::uint32_t count = 0;
  std::memcpy(&count, count_bytes.data(), 4);
  ASSERT_LE(count, 128u);
  const auto bytes = run.board->ReadMemory(kRecord + 4, 4 * count);
  std::vector<std::uint32_t> record(count);
  std::memcpy(record.data(), bytes.data(), bytes.size());
  Compare(p, record, false);
}

INSTANTIATE_TEST_SUITE_P(Board, CoreProbe, ::testing::ValuesIn(Probes()),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- The second opinion ---------------------------------------------------------------
// QEMU runs the probe under its gdbstub (on a pipe, no port); gdb stops at
// probe_done and prints the record. A lock-up ends QEMU with its own
// message; a core asleep for good is still in its wfi when gdb interrupts.

struct QemuRun {
  bool reached_done = false;
  std::vector<std::uint32_t> record;
  std::string log;
};

// With interrupt_after, gdb stops the target after that many seconds if it
// has not reached probe_done by then.
QemuRun RunOnQemu(const std::string& elf, const char* interrupt_after = nullptr) {
  const std::string qemu = "qemu-system-arm -M mps2-an386 -display none -monitor none -serial none";
  const std::string timer =
      interrupt_after == nullptr
          ? std::string()
          : std::string(" -ex 'python import threading; threading.Timer(") + interrupt_after +
                ", lambda: gdb.post_event(lambda: gdb.execute(\"interrupt\"))).start()'";
  const std::string command =
      "timeout -s KILL 30 gdb-multiarch -nx -batch -q " + elf + " -ex 'set pagination off'" +
      " -ex 'target remote | exec " + qemu + " -S -gdb stdio -kernel " + elf + " 2>/dev/null'" +
      " -ex 'break probe_done'" + timer + " -ex 'continue'" +
      " -ex 'printf \"record %u\\n\", *(unsigned*)0x20001000'" +
      " -ex 'eval \"x/%uwx 0x20001004\", *(unsigned*)0x20001000' -ex kill 2>&1";
  QemuRun r;
  r.log = simtest::RunCommand(command).out;
  r.reached_done = r.log.find("Breakpoint 1, ") != std::string::npos;
  std::istringstream lines(r.log);
  const std::regex words("^0x2000[0-9a-f]{4}:((\\s+0x[0-9a-f]{8})+)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, words)) continue;
    std::istringstream ws(m[1].str());
    for (std::string w; ws >> w;) r.record.push_back(static_cast<std::uint32_t>(std::stoul(w, nullptr, 16)));
  }
  return r;
}

bool LocksUpOnQemu(const std::string& elf) {
  const auto run = simtest::RunCommand("timeout 5 qemu-system-arm -M mps2-an386 -display none -monitor none "
                                       "-serial none -d int -kernel " + elf + " 2>&1");
  return run.out.find("Lockup") != std::string::npos;  // "qemu: fatal: Lockup: can't escalate ..." 
}

class CoreProbesOnQemu : public ::testing::TestWithParam<Probe> {};

TEST_P(CoreProbesOnQemu, AgreeWhereTheTableSaysSo) {
  const Probe& p = GetParam();
#ifndef FW_QEMU_SECOND_OPINION
  GTEST_SKIP() << "the second opinion runs in the normal build only";
#endif
  if (simtest::RunCommand("command -v qemu-system-arm gdb-multiarch >/dev/null && echo yes").out.empty())
    GTEST_SKIP() << "qemu-system-arm or gdb-multiarch missing (scripts/deps.sh installs them)";
  if (p.qemu_differs != nullptr) GTEST_SKIP() << p.qemu_differs;
  const std::string elf = ProbePath(p.name);
  switch (p.end) {
    case End::LockedUp:
      EXPECT_TRUE(LocksUpOnQemu(elf)) << "QEMU did not report a lock-up";
      return;
    case End::Asleep: {
      const QemuRun run = RunOnQemu(elf, "1.5");
      EXPECT_NE(run.log.find("SIGINT"), std::string::npos) << run.log;
      EXPECT_FALSE(run.reached_done) << "QEMU woke up: " << run.log;
      return;
    }
    case End::Done: {
      const QemuRun run = RunOnQemu(elf);
      ASSERT_TRUE(run.reached_done) << run.log;
      Compare(p, run.record, true);
      return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SecondOpinion, CoreProbesOnQemu, ::testing::ValuesIn(Probes()),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
