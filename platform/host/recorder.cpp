/*
 * Each platform operation is appended, as its name and arguments, to one process-wide State and,
 * when a trace file is open, written there as well. No hardware is involved: the presence query
 * answers from a set of absent peripherals, and the character put also grows a string per UART and
 * may echo to standard output. Calls and Wire expose what was gathered, and Reset clears it
 * between runs.
 */
#include "platform/host/recorder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "platform/platform.h"
#include "platform/rom_functions.h"
#include "tools/exit_status.h"

namespace host {
namespace {

struct State {
  std::vector<Call> calls;
  std::map<std::uint32_t, std::string> wire;
  // Holds peripheral identifiers, not base addresses; a UART that is not in it counts as present.
  std::set<std::uint32_t> absent;
  bool echo = true;
  std::FILE* trace = nullptr;
};

const char* TracePath() { return std::getenv("FWHOST_TRACE"); }

// An output that cannot be written ends the program: what it would have
// written is lost, so it must not end as if all went well.
// `what` is "standard output" or "trace file", `path` the file's name.
[[noreturn]] void OutputFailed(const char* what, const char* path = nullptr) {
  // Saved first, because fprintf may change errno before strerror reads it.
  const int error = errno;
  std::fprintf(stderr, "fwcal-host: cannot write %s%s%s: %s\n", what, path ? " " : "", path ? path : "",
               std::strerror(error));
  std::exit(sysexit::kIoError);
}

State& state() {
  // Built on first use, so whichever call comes first opens the trace file and empties it;
  // changing FWHOST_TRACE later does not redirect it. An empty value counts as unset.
  static State s = [] {
    State init;
    if (const char* path = TracePath(); path != nullptr && *path != '\0') {
      init.trace = std::fopen(path, "w");
      if (init.trace == nullptr) OutputFailed("trace file", path);
    }
    return init;
  }();
  return s;
}

void record(const char* op, std::vector<std::uint32_t> args) {
  State& s = state();
  s.calls.push_back(Call{op, std::move(args)});
  // Flushing after each call keeps the lines already written if the program then crashes.
  if (s.trace != nullptr &&
      (std::fprintf(s.trace, "%s\n", trace::FormatCall(s.calls.back()).c_str()) < 0 || std::fflush(s.trace) != 0))
    OutputFailed("trace file", TracePath());
}

void record(dev::rom::Function f, std::vector<std::uint32_t> args) {
  record(dev::rom::Of(f).name, std::move(args));
}

}  // namespace

const std::vector<Call>& Calls() { return state().calls; }

// The echo setting and the open trace file are kept, so the trace runs on across resets.
void Reset() {
  State& s = state();
  s.calls.clear();
  s.wire.clear();
  s.absent.clear();
}

void SetPresent(std::uint32_t ui32Peripheral, bool present) {
  if (present) {
    state().absent.erase(ui32Peripheral);
  } else {
    state().absent.insert(ui32Peripheral);
  }
}

// Indexing creates an empty string for a UART nothing was put on, so there is one to refer to.
// Reset destroys it, so the reference must not be held across that call.
const std::string& Wire(std::uint32_t ui32Base) { return state().wire[ui32Base]; }

void SetStdoutEcho(bool on) { state().echo = on; }

}  // namespace host

// ---- The platform operations ---------------------------------------------------

std::uint32_t ROM_SysCtlPeripheralPresent(std::uint32_t ui32Peripheral) {
  host::record(dev::rom::Function::SysCtlPeripheralPresent, {ui32Peripheral});
  // 0xF0001802 has class 0x18 and instance 2, so it answers 1 unless marked absent; GPIO port A,
  // 0xF0000800, has class 0x08 and answers 0 whatever SetPresent was told.
  const bool is_uart = dev::periph::Class(ui32Peripheral) == dev::periph::kClassUart &&
                       dev::periph::Instance(ui32Peripheral) <= 2;
  return is_uart && host::state().absent.count(ui32Peripheral) == 0 ? 1 : 0;
}

void ROM_SysCtlPeripheralEnable(std::uint32_t ui32Peripheral) {
  host::record(dev::rom::Function::SysCtlPeripheralEnable, {ui32Peripheral});
}

void ROM_GPIOPinConfigure(std::uint32_t ui32PinConfig) {
  host::record(dev::rom::Function::GPIOPinConfigure, {ui32PinConfig});
}

void ROM_GPIOPinTypeUART(std::uint32_t ui32Port, std::uint8_t ui8Pins) {
  host::record(dev::rom::Function::GPIOPinTypeUART, {ui32Port, ui8Pins});
}

void ROM_UARTConfigSetExpClk(std::uint32_t ui32Base, std::uint32_t ui32UARTClk,
                             std::uint32_t ui32Baud, std::uint32_t ui32Config) {
  host::record(dev::rom::Function::UARTConfigSetExpClk, {ui32Base, ui32UARTClk, ui32Baud, ui32Config});
}

void ROM_UARTEnable(std::uint32_t ui32Base) {
  host::record(dev::rom::Function::UARTEnable, {ui32Base});
}

void ROM_UARTCharPut(std::uint32_t ui32Base, unsigned char ucData) {
  host::record(dev::rom::Function::UARTCharPut, {ui32Base, ucData});
  host::state().wire[ui32Base].push_back(static_cast<char>(ucData));
  // The wire string has already grown by now, so it is complete for each base even with the echo
  // off.
  if (ui32Base == dev::uart::kUart0Base && host::state().echo) {
    if (std::fputc(ucData, stdout) == EOF || std::fflush(stdout) != 0) host::OutputFailed("standard output");
  }
}

// Calls through it are recorded like any other ROM_UARTCharPut.
RomUARTCharPut ROM_UARTCharPutFunction() { return ROM_UARTCharPut; }

void SysCtlClockSet(std::uint32_t ui32Config) { host::record("SysCtlClockSet", {ui32Config}); }

void UARTClockSourceSet(std::uint32_t ui32Base, std::uint32_t ui32Source) {
  host::record("UARTClockSourceSet", {ui32Base, ui32Source});
}
