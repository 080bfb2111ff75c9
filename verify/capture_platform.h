// A lean binding of the platform operations for the formatter checks: every
// UART is present, and the characters put on any UART are kept in one string.
// Nothing else is recorded, so it costs next to nothing per character. The
// string is the calling thread's own.
#pragma once

#include <string>

namespace capture {

// The characters this thread put since its last call, and forgets them.
std::string Take();

// What the console puts on the wire for the text: each line end as CR LF.
std::string OnTheWire(const std::string& text);

}  // namespace capture
