// The host binding of the platform operations: a recorder.
//
// Every platform call is kept, in order, as its name and arguments. Characters
// put on UART0 go to standard output byte for byte (tests can turn that off).
// When the environment names a file in FWHOST_TRACE, each call is also appended
// there as one line in the format of platform/call_trace.h, which the
// simulator's trace uses too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/call_trace.h"

namespace host {

using trace::Call;

const std::vector<Call>& Calls();
// Forgets the calls and the wire output and marks UART0 to UART2 present again.
void Reset();
void SetPresent(std::uint32_t ui32Peripheral, bool present);
// Everything put on the UART at this base, in order.
const std::string& Wire(std::uint32_t ui32Base);
void SetStdoutEcho(bool on);

}  // namespace host
