// The Cortex-M4 core's own addresses, register bits and implementation
// choices, in one place: the system control space, the private peripheral
// bus, EXC_RETURN, the exception frame and the bit-band regions.
#pragma once

#include <cstdint>

#include "platform/device/registers.h"
#include "platform/device_map.h"

namespace sim::core {

// ---- Implementation choices (ARMv7-M leaves them to the implementation) --------
inline constexpr unsigned kIrqCount = 139;                 // device interrupts 0..138
inline constexpr unsigned kPriorityBits = 3;               // implemented priority bits, the high ones
inline constexpr std::uint32_t kPriorityMask = (0xFFu << (8 - kPriorityBits)) & 0xFFu;  // 0xE0
inline constexpr std::uint32_t kCpuidValue = 0x410FC241;   // Cortex-M4 r0p1
inline constexpr std::uint32_t kCcrReset = 1u << 9;        // STKALIGN set: r0p1 and later
inline constexpr std::uint32_t kFpccrReset = 0xC0000000;   // ASPEN and LSPEN
inline constexpr std::uint32_t kDwtCtrlReset = 0x40000000; // four comparators, CYCCNT present
inline constexpr std::uint32_t kSystCsrReset = 1u << 2;    // CLKSOURCE: the core clock
// No reference clock reaches SysTick: CALIB says so (NOREF, and SKEW since
// TENMS gives no calibration), and CLKSOURCE reads as one, ignoring writes.
inline constexpr std::uint32_t kSystCalibValue = 0xC0000000;
inline constexpr std::uint32_t kVtorMask = 0xFFFFFF80;     // TBLOFF, bits 31:7
inline constexpr unsigned kExceptionCount = 16 + kIrqCount;
// ACTLR: DISMCYCINT, DISDEFWBUF, DISFOLD, DISFPCA, DISOOFP.
inline constexpr std::uint32_t kActlrWritable = 0x307;
inline constexpr std::uint32_t kActlrDisDefWBuf = 1u << 1;

// ---- Exception numbers -----------------------------------------------------------
namespace exc {
inline constexpr unsigned kThread = 0, kReset = 1, kNmi = 2, kHardFault = 3, kMemManage = 4, kBusFault = 5,
                          kUsageFault = 6, kSvcall = 11, kDebugMonitor = 12, kPendSv = 14, kSysTick = 15,
                          kIrq0 = 16;
}  // namespace exc

// ---- System control space --------------------------------------------------------
namespace scs {
// The image's map names the space and the registers it writes; the rest are the core's.
inline constexpr std::uint32_t kBase = dev::kScsBase;
inline constexpr std::uint32_t kSize = dev::kScsSize;
inline constexpr std::uint32_t ICTR = 0xE000E004;      // interrupt controller type
inline constexpr std::uint32_t ACTLR = 0xE000E008;     // auxiliary control
inline constexpr std::uint32_t SYST_CSR = 0xE000E010;  // SysTick control and status
inline constexpr std::uint32_t SYST_RVR = 0xE000E014;  // reload value
inline constexpr std::uint32_t SYST_CVR = 0xE000E018;  // current value
inline constexpr std::uint32_t SYST_CALIB = 0xE000E01C;
inline constexpr std::uint32_t ISER0 = 0xE000E100;     // set-enable, one word per 32 interrupts
inline constexpr std::uint32_t ICER0 = 0xE000E180;     // clear-enable
inline constexpr std::uint32_t ISPR0 = 0xE000E200;     // set-pending
inline constexpr std::uint32_t ICPR0 = 0xE000E280;     // clear-pending
inline constexpr std::uint32_t IABR0 = 0xE000E300;     // active bits
inline constexpr std::uint32_t IPR0 = 0xE000E400;      // priorities, one byte per interrupt
inline constexpr std::uint32_t CPUID = 0xE000ED00;
inline constexpr std::uint32_t ICSR = dev::scb::ICSR;
inline constexpr std::uint32_t VTOR = 0xE000ED08;      // vector table offset
inline constexpr std::uint32_t AIRCR = 0xE000ED0C;     // application interrupt and reset control
inline constexpr std::uint32_t SCR = 0xE000ED10;       // system control
inline constexpr std::uint32_t CCR = 0xE000ED14;       // configuration and control
inline constexpr std::uint32_t SHPR1 = 0xE000ED18;     // system handler priorities 4-7
inline constexpr std::uint32_t SHPR2 = 0xE000ED1C;     // 8-11
inline constexpr std::uint32_t SHPR3 = 0xE000ED20;     // 12-15
inline constexpr std::uint32_t SHCSR = dev::scb::SHCSR;
inline constexpr std::uint32_t CFSR = 0xE000ED28;      // configurable fault status
inline constexpr std::uint32_t HFSR = 0xE000ED2C;      // HardFault status
inline constexpr std::uint32_t DFSR = 0xE000ED30;      // debug fault status
inline constexpr std::uint32_t MMFAR = 0xE000ED34;     // MemManage fault address
inline constexpr std::uint32_t BFAR = 0xE000ED38;      // BusFault address
inline constexpr std::uint32_t AFSR = 0xE000ED3C;      // auxiliary fault status
inline constexpr std::uint32_t CPACR = dev::scb::CPACR;
inline constexpr std::uint32_t DEMCR = 0xE000EDFC;     // debug exception and monitor control
inline constexpr std::uint32_t STIR = 0xE000EF00;      // software trigger interrupt
inline constexpr std::uint32_t FPCCR = 0xE000EF34;     // FP context control
inline constexpr std::uint32_t FPCAR = 0xE000EF38;     // FP context address
inline constexpr std::uint32_t FPDSCR = 0xE000EF3C;    // FP default status control
inline constexpr std::uint32_t MVFR0 = 0xE000EF40;     // media and FP feature registers
inline constexpr std::uint32_t MVFR1 = 0xE000EF44;
}  // namespace scs

// ---- Data watchpoint and trace unit ------------------------------------------------
namespace dwt {
inline constexpr std::uint32_t kBase = 0xE0001000;
inline constexpr std::uint32_t kSize = 0x1000;
inline constexpr std::uint32_t CTRL = 0xE0001000;
inline constexpr std::uint32_t CYCCNT = 0xE0001004;
// The event counters: CPI, exception overhead, sleep, load-store, folded
// instructions (8 bits each), one word apart from CPICNT.
inline constexpr std::uint32_t CPICNT = 0xE0001008;
inline constexpr unsigned kEventCounters = 5;
inline constexpr std::uint32_t kCtrlCycCntEna = 1u << 0;
inline constexpr std::uint32_t kDemcrTrcEna = 1u << 24;
}  // namespace dwt

// ---- Instrumentation trace macrocell and trace port interface unit ----------------
namespace itm {
inline constexpr std::uint32_t kBase = 0xE0000000;
inline constexpr std::uint32_t kSize = 0x1000;
inline constexpr unsigned kPorts = 32;                // stimulus ports at +4n
inline constexpr std::uint32_t kTer = 0xE00, kTpr = 0xE40, kTcr = 0xE80, kLar = 0xFB0, kLsr = 0xFB4;  // offsets
inline constexpr std::uint32_t kTcrItmEna = 1u << 0;
inline constexpr std::uint32_t kTcrWritable = 0x00FF3F1F;  // ITMENA..SWOENA, TSPrescale, GTSFREQ, TraceBusID
inline constexpr std::uint32_t kTprWritable = 0xF;           // one bit per 8 ports
inline constexpr std::uint32_t kUnlockKey = 0xC5ACCE55;
inline constexpr std::uint32_t kLsrPresent = 1u << 0, kLsrLocked = 1u << 1;
inline constexpr std::uint32_t kPortReady = 1u << 0;  // a stimulus port's read: FIFOREADY
}  // namespace itm

namespace tpiu {
inline constexpr std::uint32_t kBase = 0xE0040000;
inline constexpr std::uint32_t kSize = 0x1000;
}  // namespace tpiu

// ---- Register bits ----------------------------------------------------------------
namespace icsr {
inline constexpr std::uint32_t kNmiPendSet = 1u << 31, kPendSvSet = 1u << 28, kPendSvClr = 1u << 27,
                               kPendStSet = 1u << 26, kPendStClr = 1u << 25, kIsrPending = 1u << 22,
                               kRetToBase = 1u << 11;
inline constexpr unsigned kVectPendingShift = 12;
inline constexpr std::uint32_t kVectActiveMask = 0x1FF;
}  // namespace icsr

namespace aircr {
inline constexpr std::uint32_t kVectKeyWrite = 0x05FA0000, kVectKeyRead = 0xFA050000,
                               kKeyMask = 0xFFFF0000;
inline constexpr std::uint32_t kSysResetReq = 1u << 2;
inline constexpr unsigned kPriGroupShift = 8;
inline constexpr std::uint32_t kPriGroupMask = 7u << kPriGroupShift;
}  // namespace aircr

namespace scr {
inline constexpr std::uint32_t kSleepOnExit = 1u << 1, kSleepDeep = 1u << 2, kSevOnPend = 1u << 4;
inline constexpr std::uint32_t kWritable = kSleepOnExit | kSleepDeep | kSevOnPend;
}  // namespace scr

namespace ccr {
inline constexpr std::uint32_t kNonBaseThrdEna = 1u << 0, kUserSetMPend = 1u << 1, kUnalignTrp = 1u << 3,
                               kDiv0Trp = 1u << 4, kBfHfNmiGn = 1u << 8, kStkAlign = 1u << 9;
inline constexpr std::uint32_t kWritable =
    kNonBaseThrdEna | kUserSetMPend | kUnalignTrp | kDiv0Trp | kBfHfNmiGn | kStkAlign;
}  // namespace ccr

namespace shcsr {
inline constexpr std::uint32_t kMemFaultAct = 1u << 0, kBusFaultAct = 1u << 1, kUsgFaultAct = 1u << 3,
                               kSvcallAct = 1u << 7, kMonitorAct = 1u << 8, kPendSvAct = 1u << 10,
                               kSysTickAct = 1u << 11, kUsgFaultPended = 1u << 12,
                               kMemFaultPended = 1u << 13, kBusFaultPended = 1u << 14,
                               kSvcallPended = 1u << 15, kMemFaultEna = 1u << 16, kBusFaultEna = 1u << 17,
                               kUsgFaultEna = 1u << 18;
}  // namespace shcsr

// CFSR: MemManage status in bits 7:0, BusFault 15:8, UsageFault 31:16.
namespace cfsr {
inline constexpr std::uint32_t kIaccViol = 1u << 0, kDaccViol = 1u << 1, kMUnstkErr = 1u << 3,
                               kMStkErr = 1u << 4, kMLspErr = 1u << 5, kMmarValid = 1u << 7;
inline constexpr std::uint32_t kIBusErr = 1u << 8, kPreciseErr = 1u << 9, kImpreciseErr = 1u << 10,
                               kUnstkErr = 1u << 11, kStkErr = 1u << 12, kLspErr = 1u << 13,
                               kBfarValid = 1u << 15;
inline constexpr std::uint32_t kUndefInstr = 1u << 16, kInvState = 1u << 17, kInvPc = 1u << 18,
                               kNoCp = 1u << 19, kUnaligned = 1u << 24, kDivByZero = 1u << 25;
}  // namespace cfsr

namespace hfsr {
inline constexpr std::uint32_t kVectTbl = 1u << 1, kForced = 1u << 30, kDebugEvt = 1u << 31;
}  // namespace hfsr

namespace dfsr {
inline constexpr std::uint32_t kBkpt = 1u << 1;  // a bkpt instruction's debug event
}  // namespace dfsr

namespace fpccr {
inline constexpr std::uint32_t kLspAct = 1u << 0, kUser = 1u << 1, kThread = 1u << 3, kHfRdy = 1u << 4,
                               kMmRdy = 1u << 5, kBfRdy = 1u << 6, kMonRdy = 1u << 8, kLspEn = 1u << 30,
                               kAspEn = 1u << 31;
inline constexpr std::uint32_t kWritable = kLspAct | kUser | kThread | kHfRdy | kMmRdy | kBfRdy | kMonRdy |
                                           kLspEn | kAspEn;
}  // namespace fpccr

namespace fpdscr {
// AHP, DN, FZ and RMode: what FPDSCR holds and gives FPSCR in a new FP context.
inline constexpr std::uint32_t kFields = 0x07C00000;
}  // namespace fpdscr

namespace systick {
inline constexpr std::uint32_t kEnable = 1u << 0, kTickInt = 1u << 1, kClkSource = 1u << 2,
                               kCountFlag = 1u << 16;
inline constexpr std::uint32_t kReloadMask = 0x00FFFFFF;
}  // namespace systick

// ---- Special registers ---------------------------------------------------------------
namespace control {
inline constexpr std::uint32_t kNPriv = 1u << 0, kSpSel = 1u << 1, kFpca = 1u << 2;
}  // namespace control

namespace xpsr {
inline constexpr std::uint32_t kThumb = 1u << 24;
inline constexpr std::uint32_t kStackRealigned = 1u << 9;  // in a stacked xPSR: 4 bytes of padding
inline constexpr std::uint32_t kIpsrMask = 0x1FF;
inline constexpr std::uint32_t kItMask = (3u << 25) | (0x3Fu << 10);  // ICI/IT bits
}  // namespace xpsr

// ---- Exception return and frames --------------------------------------------------------
namespace exc_return {
inline constexpr std::uint32_t kHandlerMain = 0xFFFFFFF1;
inline constexpr std::uint32_t kThreadMain = 0xFFFFFFF9;
inline constexpr std::uint32_t kThreadProcess = 0xFFFFFFFD;
inline constexpr std::uint32_t kNoFpFrame = 1u << 4;  // clear: the frame is the extended one
inline constexpr std::uint32_t kModeMask = 0xF;
inline constexpr std::uint32_t kPrefix = 0xF0000000;   // a PC load of 0xFxxxxxxx in handler mode returns
}  // namespace exc_return

namespace frame {
inline constexpr std::uint32_t kBasicBytes = 0x20;     // r0-r3, r12, lr, return address, xPSR
inline constexpr std::uint32_t kExtendedBytes = 0x68;  // and s0-s15, FPSCR, a reserved word
inline constexpr std::uint32_t kFpOffset = 0x20;       // where s0 lies in the extended frame
inline constexpr unsigned kReturnAddressWord = 6, kXpsrWord = 7;
}  // namespace frame

// ---- Bit-band regions ------------------------------------------------------------------
namespace bitband {
inline constexpr std::uint32_t kSramBase = 0x20000000, kSramAlias = 0x22000000;
inline constexpr std::uint32_t kPeripheralBase = 0x40000000, kPeripheralAlias = 0x42000000;
inline constexpr std::uint32_t kRegionSize = 0x00100000;  // 1 MiB of each, 32 MiB of alias
inline constexpr std::uint32_t kAliasSize = kRegionSize * 32;
}  // namespace bitband

}  // namespace sim::core
