// The device rules that `fwsim --check` watches, one row each: its name,
// what it protects and how the board detects it. A finding names the rule
// the first time an image breaks it (sim/check/finding.h).
#pragma once

#include <cstddef>

namespace sim::check {

// Each value is also the index of its rule's row in kRules, so the order here and the order there
// change together. A new rule goes before UnalignedAccess, whose value the row count is checked
// against.
enum class Rule {
  UninitialisedRead,
  StackBeyondSection,
  CharacterLost,
  LineOutOfTolerance,
  ClockGatedAccess,
  ReconfiguredWhileEnabled,
  PllBeforeLock,
  ReservedBitsWritten,
  FlashOrRomWrite,
  UnalignedAccess,
};

// A row is filled by position, so a member moved or added here changes what the initialisers below
// mean.
struct RuleInfo {
  // Repeats the row's index, which lets the compiler check the order.
  Rule rule;
  const char* name;       // in the finding's line
  const char* protects;   // what goes wrong on the device
  const char* detection;  // how the board sees it
  bool hint;              // reported only with --check=all, never an error
};

// As inline constexpr this is one table shared by the files that include it, and the assertions
// below can read it during compilation. Only the last row is a hint; Record::Broken() passes over
// findings of such a rule.
inline constexpr RuleInfo kRules[] = {
    {Rule::UninitialisedRead, "uninitialised-sram-read",
     "SRAM powers up with random contents: code that reads them works on the bench by luck",
     "a load of an SRAM byte that no store, exception entry or debugger write has written since power-on "
     "(tracked per byte; the start-up's .data fill is such a store)",
     false},
    {Rule::StackBeyondSection, "stack-beyond-section",
     "a main stack below its section overwrites what lies there or faults later",
     "the main stack pointer below the stack section's base (__stack, __STACK_TOP - __STACK_SIZE, or the "
     "start of SRAM) or inside .data, at the instruction that moved it there",
     false},
    {Rule::CharacterLost, "character-lost", "a character written while the transmit FIFO is full is dropped",
     "a write of a UART's DR while FR.TXFF is set", false},
    {Rule::LineOutOfTolerance, "line-out-of-tolerance",
     "a receiver that samples 16 times a bit reads garbage when the rates differ by more than it tolerates",
     "UART0 sends a character in a frame format other than the terminal's (--line), or at a rate off the "
     "terminal's by more than 7/16 of a bit (the middle sample less one sample of start-bit uncertainty) over "
     "the bit times to the first stop bit's middle: 7/16 / 9.5 = 4.61 % for a 10-bit frame",
     false},
    {Rule::ClockGatedAccess, "peripheral-clock-gated",
     "a peripheral whose clock is gated answers every access with a bus fault",
     "an access to a peripheral while its run-mode clock gate bit is clear", false},
    {Rule::ReconfiguredWhileEnabled, "reconfigured-while-enabled",
     "the UART takes new line control or divisors only while disabled and idle; else the frame under way is "
     "corrupted",
     "a write of LCRH, IBRD or FBRD while CTL.UARTEN or FR.BUSY is set", false},
    {Rule::PllBeforeLock, "pll-before-lock", "a PLL selected before it has locked clocks the core out of range",
     "RCC.BYPASS (RCC2.BYPASS2 under USERCC2) cleared while RIS.PLLLRIS is clear", false},
    {Rule::ReservedBitsWritten, "reserved-bits-written",
     "reserved bits must keep their reset value: later parts give them a meaning",
     "a register write that sets bits the register table marks reserved", false},
    {Rule::FlashOrRomWrite, "flash-or-rom-write", "flash and ROM are read-only to the core: the store bus faults",
     "a store to the flash or ROM region", false},
    {Rule::UnalignedAccess, "unaligned-access",
     "an unaligned load or store works while CCR.UNALIGN_TRP is clear, but takes more bus cycles and faults once "
     "the trap is set",
     "a halfword or word access whose address is not a multiple of its size", true},
};
inline constexpr std::size_t kRuleCount = sizeof kRules / sizeof kRules[0];

// Indexes without a search or a bounds check: Info(Rule::CharacterLost) is kRules[2]. The
// assertions below make this right for each enumerator; a number outside the enum cast to Rule
// would read past the table.
constexpr const RuleInfo& Info(Rule r) { return kRules[static_cast<std::size_t>(r)]; }

// UnalignedAccess is 9, so 10 rows are needed. A row too many or too few stops the build here.
static_assert(kRuleCount == static_cast<std::size_t>(Rule::UnalignedAccess) + 1);
static_assert([] {
  // Equal counts do not catch swapped rows: with rows 2 and 3 exchanged, Info() would describe the
  // wrong rule, so at i = 2 this returns false and the build stops.
  for (std::size_t i = 0; i < kRuleCount; ++i)
    if (static_cast<std::size_t>(kRules[i].rule) != i) return false;
  return true;
}(), "the table's rows are in the order of the enum");

}  // namespace sim::check
