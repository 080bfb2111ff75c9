/*
 * Splits an image's flash bytes among modules by combining the ELF's section headers with the
 * linker map. The headers supply the totals and the names of the output sections stored in flash;
 * the map is then read line by line to collect where each input piece starts within those
 * sections. Once sorted, the distances between starts become byte counts, credited to the module
 * chosen from the input file's name. The result is returned only if these counts add up to the
 * ELF's total.
 */
#include "bench/footprint.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <vector>
#include <algorithm>
#include <stdexcept>

#include "platform/device_map.h"

namespace bench {
namespace {

// Totals from the ELF alone; the set of names later decides which parts of the map count.
struct Sections {
  std::set<std::string> in_flash;  // output sections with bytes in flash
  std::uint32_t flash = 0, static_ram = 0;
};

Sections ReadSections(const std::string& path) {
  // libelf requires this call before any other use of the library.
  if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf: version mismatch");
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  std::size_t shstrndx = 0;
  if (elf == nullptr || elf_getshdrstrndx(elf, &shstrndx) != 0) {
    if (elf != nullptr) elf_end(elf);
    close(fd);
    throw std::runtime_error(path + ": not an ELF file");
  }
  Sections out;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    // Sections without SHF_ALLOC, such as debug information, take no memory on the target.
    if (gelf_getshdr(scn, &sh) == nullptr || (sh.sh_flags & SHF_ALLOC) == 0 || sh.sh_size == 0) continue;
    const std::string name = elf_strptr(elf, shstrndx, sh.sh_name);
    const auto size = static_cast<std::uint32_t>(sh.sh_size);
    const bool in_sram = sh.sh_addr >= dev::kSramBase && sh.sh_addr < dev::kSramBase + dev::kSramSize;
    if (sh.sh_type != SHT_NOBITS) {  // stored: in flash, for SRAM sections as their image
      out.in_flash.insert(name);
      out.flash += size;
    }
    // Not exclusive with the flash count: .data adds its size to both totals, .bss only to this
    // one.
    if (in_sram && name != ".stack") out.static_ram += size;
  }
  elf_end(elf);
  close(fd);
  return out;
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

std::string ModuleOf(const std::string& file) {
  // Captures the member name: "libc_nano.a(lib_a-gmtime_r.o)" yields "gmtime_r", which contains
  // "time" and so goes to the calendar.
  static const std::regex kLibcMember(R"(libc(_nano)?\.a\(lib_a-([^)]*)\.o\))");
  std::smatch m;
  if (std::regex_search(file, m, kLibcMember)) {
    const std::string member = m[2];
    if (std::regex_search(member, std::regex("time|tz|month|gettzinfo"))) return "calendar";
    if (Contains(member, "printf") || Contains(member, "ssputs")) return "console";
    return "C library";
  }
  // These are substring tests, so "startup.cpp" also matches peer_startup.cpp, and "main.cpp"
  // below matches peer_main.cpp.
  if (Contains(file, "startup.cpp")) return "start-up and vectors";
  if (Contains(file, "uartstdio.cpp") || Contains(file, "peer_console.cpp")) return "console";
  if (Contains(file, "/time/")) return "calendar";
  if (Contains(file, "platform/device/")) return "platform";
  if (Contains(file, "main.cpp") || Contains(file, "console_setup.cpp") || Contains(file, "peer_mktime.cpp") ||
      Contains(file, "peer_setup.cpp") || Contains(file, "mktime_cost.cpp"))
    return "application";
  return "C library";  // libgcc, the system-call stubs, linker stubs
}

Footprint MeasureFootprint(const std::string& elf_path) {
  const Sections sections = ReadSections(elf_path);
  std::string map_path = elf_path;
  // "fwcal.elf" becomes "fwcal.map"; a path without the suffix just gets ".map" appended.
  if (map_path.size() > 4 && map_path.ends_with(".elf")) map_path.resize(map_path.size() - 4);
  map_path += ".map";
  std::ifstream map(map_path);
  if (!map) throw std::runtime_error("cannot read " + map_path);

  // Each input section (or fill) runs from its address to the next one's, or
  // to the end of its output section: the sizes the map prints are those
  // before merging of strings, so they may overlap.
  static const std::regex kOutput(R"(^(\S+)(\s+0x([0-9a-f]+)\s+0x([0-9a-f]+).*)?$)");
  // Exactly one leading space marks an input section. The figures are optional because the linker
  // puts a long name on a line by itself and its address, size and file on the next.
  static const std::regex kInput(R"(^ (\S+)(\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)(\s+(.*))?)?$)");
  static const std::regex kContinued(R"(^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)(\s+(.*))?$)");
  struct Piece {
    std::uint32_t address;
    std::string module;
  };
  struct Output {
    std::uint32_t address = 0, size = 0;
    std::vector<Piece> pieces;
  };
  std::map<std::string, Output> outputs;

  Footprint fp;
  fp.flash = sections.flash;
  fp.static_ram = sections.static_ram;
  std::string line, output, pending_input, pending_output;  // names whose figures follow on the next line
  bool in_memory_map = false;
  auto hex = [](const std::string& text) { return static_cast<std::uint32_t>(std::stoul(text, nullptr, 16)); };
  auto add = [&](const std::string& input, const std::string& address, const std::string& size,
                 const std::string& file) {
    // A zero-size input is dropped, as one sharing a real piece's address could otherwise be
    // credited with its bytes.
    if (!sections.in_flash.contains(output) || hex(size) == 0) return;
    outputs[output].pieces.push_back({hex(address), input == "*fill*" ? "alignment fill" : ModuleOf(file)});
  };
  while (std::getline(map, line)) {
    if (!in_memory_map) {
      // Earlier parts of a GNU ld map, such as the discarded sections, have lines of the same
      // shape that must not be counted.
      in_memory_map = line.starts_with("Linker script and memory map");
      continue;
    }
    std::smatch m;
    if ((!pending_input.empty() || !pending_output.empty()) && std::regex_match(line, m, kContinued)) {
      if (!pending_output.empty()) outputs[output] = Output{hex(m[1]), hex(m[2]), {}};
      if (!pending_input.empty()) add(pending_input, m[1], m[2], m[4]);
      pending_input.clear();
      pending_output.clear();
      continue;
    }
    // A held name is good for the very next line only; if no figures came there, it is forgotten.
    pending_input.clear();
    pending_output.clear();
    if (line.empty()) continue;
    if (line[0] != ' ') {
      if (!std::regex_match(line, m, kOutput)) continue;
      // Set even for a section outside flash, so that add() rejects the inputs listed under it
      // instead of crediting them to the previous section.
      output = m[1];
      if (!sections.in_flash.contains(output)) continue;
      if (m[2].matched) {
        outputs[output] = Output{hex(m[3]), hex(m[4]), {}};
      } else {
        pending_output = output;
      }
    } else if ((line[1] != ' ' && line[1] != '*') || line.starts_with(" *fill*")) {
      // Deeper-indented symbol lines and script patterns such as " *(.text)" never get here; fills
      // do, although they also start with an asterisk.
      if (!std::regex_match(line, m, kInput)) continue;
      if (m[2].matched) {
        add(m[1], m[3], m[4], m[6]);
      } else {
        pending_input = m[1];
      }
    }
  }
  for (auto& [name, out] : outputs) {
    // Pieces at equal addresses keep their map order, so the last of them receives the bytes and
    // the others zero.
    std::stable_sort(out.pieces.begin(), out.pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.address < b.address; });
    for (std::size_t i = 0; i < out.pieces.size(); ++i) {
      // For an output at 0x100 of size 0x50 with pieces at 0x100 and 0x120, the first gets 0x20
      // bytes and the second 0x30.
      const std::uint32_t next = i + 1 < out.pieces.size() ? out.pieces[i + 1].address : out.address + out.size;
      fp.flash_by_module[out.pieces[i].module] += next - out.pieces[i].address;
    }
  }
  std::uint32_t sum = 0;
  for (const auto& [module, bytes] : fp.flash_by_module) sum += bytes;
  // Bytes ahead of an output's first piece belong to no module, so they surface here as a
  // mismatch, as does a flash section that the map lacks.
  if (sum != fp.flash)
    throw std::runtime_error(map_path + ": the modules add up to " + std::to_string(sum) + " bytes, the ELF has " +
                             std::to_string(fp.flash));
  return fp;
}

}  // namespace bench
