/*
 * Turns ITM packets into text on a file or standard output: Write() has Format() build the text,
 * with line_open_ carrying from call to call whether port 0 left a line unfinished, and then
 * flushes it.
 */
#include "sim/cli/itm_output.h"

#include <cerrno>
#include <cstring>

#include "sim/cli/output_error.h"

namespace sim {

ItmOutput::ItmOutput(const std::string& path)
    : file_(path == "-" ? stdout : std::fopen(path.c_str(), "w")),
      own_(path != "-"),
      name_(path == "-" ? "standard output" : "the ITM output " + path) {
  if (file_ == nullptr) throw OutputError("cannot write " + name_ + ": " + std::strerror(errno));
}

ItmOutput::~ItmOutput() {
  // Standard output is not this object's to close.
  if (own_) std::fclose(file_);
}

std::string ItmOutput::Format(const ItmPacket& p, bool& line_open) {
  std::string out;
  if (p.port == 0) {
    // Lowest byte first: a 2-byte write of 0x0A41 gives 'A', then a newline, so line_open becomes
    // false.
    for (unsigned i = 0; i < p.size; ++i) out += static_cast<char>((p.value >> (8 * i)) & 0xFFu);
    line_open = out.back() != '\n';
    return out;
  }
  char text[40];
  std::snprintf(text, sizeof text, "ITM port %u: 0x%0*x\n", p.port, static_cast<int>(2 * p.size), p.value);
  out = (line_open ? "\n" : "") + std::string(text);
  line_open = false;
  return out;
}

void ItmOutput::Write(const ItmPacket& packet) {
  const std::string text = Format(packet, line_open_);
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0)
    throw OutputError("cannot write " + name_ + ": " + std::strerror(errno));
}

}  // namespace sim
