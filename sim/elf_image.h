// An ELF image as a flash programmer and a debugger see it: the bytes of each
// loadable segment at its physical address, the entry point and the symbols.
//
// Loading validates the whole file before anything runs: a file that is not a
// regular file, is larger than kMaxImageFileBytes, is not a 32-bit
// little-endian ARM executable, has headers or sections past its end, or has
// segments that do not fit the board's memory is refused with a BadImage that
// names the file and the reason in one line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {

// The largest file Load reads. Flash and SRAM hold 288 KiB of loadable bytes;
// the symbols and debug sections of an image of that size stay far below this.
inline constexpr std::uint64_t kMaxImageFileBytes = 64ull << 20;

// A file that cannot be read as an image for the board; what() is
// "<file>: <reason>".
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
  // SHN_ABS: a value the linker or assembler was given (a linker script's
  // `name = 0x20000400;`, an .equ): found by name, never the name of a place
  // in code (most are sizes and addresses of data).
  bool absolute = false;
  bool object = false;  // STT_OBJECT: data, never code
};

// The symbols of an image, sorted by address; a value, so whoever needs
// them after loading keeps a copy.
class SymbolTable {
 public:
  SymbolTable() = default;
  explicit SymbolTable(std::vector<Symbol> symbols);

  const std::vector<Symbol>& all() const { return symbols_; }
  // By file name or readable name; nullptr when absent.
  const Symbol* Find(const std::string& name) const;
  // The address of the symbol; nullopt when absent.
  std::optional<std::uint32_t> Address(const std::string& name) const;
  // The function that holds the address, or a size-less label just below
  // it; absolute symbols aside.
  const Symbol* At(std::uint32_t address) const;
  // "name+0x12", or the address in hex when no symbol covers it.
  std::string Describe(std::uint32_t address) const;

 private:
  std::vector<Symbol> symbols_;
};

class ElfImage {
 public:
  // Reads the file (a regular file of at most kMaxImageFileBytes) and parses it.
  static ElfImage Load(const std::string& path);
  // Parses an image already in memory; `name` stands for the file in messages.
  static ElfImage Parse(std::span<const std::uint8_t> bytes, const std::string& name);

  std::uint32_t entry() const { return entry_; }
  const std::vector<Segment>& segments() const { return segments_; }
  const std::vector<Symbol>& symbols() const { return symbols_.all(); }
  const SymbolTable& symbol_table() const { return symbols_; }

  const Symbol* Find(const std::string& name) const { return symbols_.Find(name); }
  const Symbol* At(std::uint32_t address) const { return symbols_.At(address); }
  std::string Describe(std::uint32_t address) const { return symbols_.Describe(address); }

 private:
  static ElfImage ParseOwned(std::vector<std::uint8_t>& bytes, const std::string& name);

  std::uint32_t entry_ = 0;
  std::vector<Segment> segments_;
  SymbolTable symbols_;
};

// The image's layout from the symbols its linker script defines; a field is
// empty when the image does not define the symbol.
struct ImageLayout {
  std::optional<std::uint32_t> stack_top;   // __STACK_TOP
  std::optional<std::uint32_t> data_start;  // __data_start
  std::optional<std::uint32_t> data_end;    // __data_end

  static ImageLayout From(const SymbolTable& symbols) {
    return ImageLayout{symbols.Address("__STACK_TOP"), symbols.Address("__data_start"),
                       symbols.Address("__data_end")};
  }
  // Bytes of static data, when the image says where it lies.
  std::optional<std::uint32_t> data_size() const {
    if (!data_start || !data_end || *data_end < *data_start) return std::nullopt;
    return *data_end - *data_start;
  }
};

}  // namespace sim
