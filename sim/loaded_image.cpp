/*
 * Builds the host copy of flash from the ELF segments and takes from the symbols the layout and
 * the addresses to watch for. Program then keeps that copy in step with later flash writes. The
 * first write that changes a function's bytes resets symbols, layout and landmarks together, while
 * the entry address stays.
 */
#include "sim/loaded_image.h"

#include <algorithm>

#include "sim/hex.h"

namespace sim {

LoadedImage::LoadedImage(const ElfImage& image, const std::optional<std::string>& until)
    : symbols_(image.symbol_table()), entry_(image.entry()), layout_(ImageLayout::From(symbols_)) {
  for (const Segment& seg : image.segments()) {
    // Holds takes a 32-bit size, so the second test catches a length that the cast cut:
    // 0x100000004 bytes would pass as 4.
    if (!kFlash.Holds(seg.paddr, static_cast<std::uint32_t>(seg.bytes.size())) || seg.bytes.size() > kFlash.size) {
      throw BadImage("a loadable segment at " + Hex(seg.paddr) + " (" + std::to_string(seg.bytes.size()) +
                     " bytes) does not lie in flash");
    }
    std::copy(seg.bytes.begin(), seg.bytes.end(), flash_.begin() + (seg.paddr - kFlash.base));
  }
  landmarks_.main = symbols_.Address(kMainSymbol);
  // A symbol of size 0 would give a region that contains no address; 2 bytes cover one narrow
  // instruction.
  if (const Symbol* s = symbols_.Find(kAbortSymbol))
    landmarks_.abort = Region{"abort", s->address, std::max<std::uint32_t>(s->size, 2)};
  landmarks_.clock_set = symbols_.Address(kClockSet);
  landmarks_.clock_source_set = symbols_.Address(kClockSourceSet);
  if (until) {
    landmarks_.until = symbols_.Address(*until);
    if (!landmarks_.until) throw BadImage("the image has no symbol " + *until);
  }
}

std::uint32_t LoadedImage::FlashWord(std::uint32_t address) const {
  std::uint32_t word = 0;
  std::copy_n(flash_.begin() + (address - kFlash.base), 4, reinterpret_cast<std::uint8_t*>(&word));
  return word;
}

LoadedImage::Write LoadedImage::Program(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
  const auto size = static_cast<std::uint32_t>(bytes.size());
  if (bytes.size() > kFlash.size || !kFlash.Holds(address, size)) return Write::Refused;
  const auto at = flash_.begin() + (address - kFlash.base);
  if (std::equal(bytes.begin(), bytes.end(), at)) return Write::Same;
  bool code_changed = false;
  // Compares just where function and write overlap, and before the copy below overwrites the old
  // bytes: a function of 0x20 bytes at 0x100 and a write of 0x40 at 0x110 meet in [0x110, 0x120).
  // The 64-bit ends cannot wrap.
  for (const Symbol& f : symbols_.all()) {
    const std::uint64_t begin = std::max<std::uint64_t>(f.address, address);
    const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{f.address} + f.size, std::uint64_t{address} + size);
    if (!f.function || begin >= end) continue;
    const auto old_bytes = flash_.begin() + static_cast<std::ptrdiff_t>(begin - kFlash.base);
    code_changed |= !std::equal(old_bytes, old_bytes + static_cast<std::ptrdiff_t>(end - begin),
                                bytes.begin() + static_cast<std::ptrdiff_t>(begin - address));
  }
  std::copy(bytes.begin(), bytes.end(), at);
  if (!code_changed || replaced_) return Write::Written;
  // What the image's symbols say (main, abort, the stack top) holds no more.
  replaced_ = true;
  symbols_ = SymbolTable{};
  layout_ = ImageLayout{};
  landmarks_ = Landmarks{};
  return Write::CodeReplaced;
}

}  // namespace sim
