// An ELF image as a flash programmer and a debugger see it: the bytes of each
// loadable segment at its physical address, the entry point and the symbols.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// A file that is not a 32-bit little-endian ARM executable, or whose
// segments do not fit the board.
class BadImage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Segment {
  std::uint32_t paddr = 0;
  std::vector<std::uint8_t> bytes;  // the file content; memory beyond it is not loaded
};

struct Symbol {
  std::string name;       // as in the file, e.g. _ZL8FaultISRv
  std::string readable;   // demangled, without the parameter list: FaultISR
  std::uint32_t address;  // the Thumb bit of functions cleared
  std::uint32_t size;
  bool function;
};

class ElfImage {
 public:
  static ElfImage Load(const std::string& path);

  std::uint32_t entry() const { return entry_; }
  const std::vector<Segment>& segments() const { return segments_; }
  const std::vector<Symbol>& symbols() const { return symbols_; }

  // By file name or readable name; nullptr when absent.
  const Symbol* Find(const std::string& name) const;
  // The function that holds the address, or a size-less label just below it.
  const Symbol* At(std::uint32_t address) const;
  // "name+0x12", or the address in hex when no symbol covers it.
  std::string Describe(std::uint32_t address) const;

 private:
  std::uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  std::vector<Symbol> symbols_;  // sorted by address
};

}  // namespace sim
