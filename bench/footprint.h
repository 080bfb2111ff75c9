// Flash and static RAM of a linked image, by module.
//
// The ELF's section headers say which output sections a loader writes to
// flash and which live in SRAM; the linker's .map says which input file each
// byte came from. Bytes of the C library go to the module whose work they
// do: its time routines to the calendar, its printf family to the console,
// the rest (with libgcc and the system-call stubs) to "C library".
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace bench {

inline constexpr const char* kModules[] = {
    "start-up and vectors", "console", "calendar", "platform", "application", "C library", "alignment fill",
};

struct Footprint {
  std::uint32_t flash = 0;       // every byte a loader writes, the .data image included
  std::uint32_t static_ram = 0;  // SRAM besides the stack: .data, .bss
  std::map<std::string, std::uint32_t> flash_by_module;
};

// Reads <elf> and the map beside it (<elf> with .map for .elf). Throws
// std::runtime_error when either cannot be read or they disagree.
Footprint MeasureFootprint(const std::string& elf_path);

// The module of an input file named in a .map, e.g. "libc_nano.a(lib_a-gmtime_r.o)".
std::string ModuleOf(const std::string& input_file);

}  // namespace bench
