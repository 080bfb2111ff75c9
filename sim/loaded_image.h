// The image as the board holds it: a host copy of flash (what the loader
// and a debugger's flash writes put there) and what the image's symbols
// tell the board (its layout, the functions it watches for). Once a
// debugger writes other code into flash, the symbols hold no more and are
// dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/elf_image.h"
#include "sim/memory_map.h"

namespace sim {

// The functions the image calls directly (not through the ROM) that the
// board records as platform calls, and the symbols its verdicts rest on.
inline constexpr const char* kClockSet = "SysCtlClockSet";
inline constexpr const char* kClockSourceSet = "UARTClockSourceSet";
inline constexpr const char* kMainSymbol = "main";
inline constexpr const char* kAbortSymbol = "abort";

// A function of the image that the board watches for, when present.
struct Landmarks {
  std::optional<std::uint32_t> main, until, clock_set, clock_source_set;
  std::optional<Region> abort;
};

class LoadedImage {
 public:
  // Throws BadImage when a loadable segment lies outside flash or `until`
  // names no symbol of the image.
  LoadedImage(const ElfImage& image, const std::optional<std::string>& until);

  const std::vector<std::uint8_t>& flash() const { return flash_; }
  std::uint32_t FlashWord(std::uint32_t address) const;
  // The image's __STACK_TOP; without it, the initial stack pointer of the vector table.
  std::uint32_t stack_top() const { return layout().stack_top.value_or(FlashWord(kFlash.base) & ~3u); }
  const SymbolTable& symbols() const { return symbols_; }
  const ImageLayout& layout() const { return layout_; }
  const Landmarks& landmarks() const { return landmarks_; }
  std::uint32_t entry() const { return entry_; }

  enum class Write { Refused, Same, Written, CodeReplaced };
  // Replaces flash from address with bytes; CodeReplaced the first time a
  // function of the image gets other bytes (the symbols are dropped then;
  // loading the same build again rewrites only the fill between sections).
  Write Program(std::uint32_t address, const std::vector<std::uint8_t>& bytes);

 private:
  std::vector<std::uint8_t> flash_ = std::vector<std::uint8_t>(kFlash.size, 0xFF);
  SymbolTable symbols_;
  std::uint32_t entry_ = 0;
  ImageLayout layout_;
  Landmarks landmarks_;
  bool replaced_ = false;  // a debugger wrote other code into flash
};

}  // namespace sim
