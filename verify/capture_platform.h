// A lean binding of the platform operations for the formatter checks: every
// UART is present, and the characters put on any UART are kept in one string.
// Nothing else is recorded, so it costs next to nothing per character.
#pragma once

#include <string>

namespace capture {

// The characters put since the last call, and forgets them.
std::string Take();

// What the console puts on the wire for the text: each line end as CR LF.
std::string OnTheWire(const std::string& text);

}  // namespace capture
