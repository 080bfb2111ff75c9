/*
 * Reads an ELF executable for the simulated board and refuses, with a BadImage naming the file, an
 * image that fails its checks. Load and Parse both end in ParseOwned, which runs CheckHeader on
 * the raw bytes before libelf gets them, then walks program headers, sections and symbols. The
 * order matters: later steps use sizes and offsets that earlier ones have checked. The result
 * holds the entry address, the bytes to load by physical address and a SymbolTable sorted by
 * address, which answers lookups by name or address.
 */
#include "sim/elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sim/hex.h"
#include "sim/memory_map.h"

namespace sim {
namespace {

// Where a loadable segment may lie: its bytes by physical address, its memory
// image by virtual address.
constexpr Region kLoadRegions[] = {kFlash, kSram};

// Names longer than this are kept as they are: the demangler's work grows
// with the name, and no symbol of an image needs it.
constexpr std::size_t kMaxDemangledName = 1024;

[[noreturn]] void Fail(const std::string& name, const std::string& why) { throw BadImage(name + ": " + why); }

// Gives a demangled name without its parameter list, or the name itself when it cannot be
// demangled. Parentheses are matched from the end, so sim::Run(void (*)(int)) becomes sim::Run and
// is not cut at an inner parenthesis. A name ending in const keeps its list, since its last
// character is no parenthesis.
std::string Readable(const std::string& name) {
  if (name.size() > kMaxDemangledName) return name;
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled) return name;
  std::string text = demangled.get();
  // Drop the parameter list: from the '(' that matches the final ')'.
  if (!text.empty() && text.back() == ')') {
    int depth = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
      if (text[i] == ')') ++depth;
      if (text[i] == '(' && --depth == 0) {
        text.resize(i);
        break;
      }
    }
  }
  const std::string anonymous = "(anonymous namespace)::";
  for (auto at = text.find(anonymous); at != std::string::npos; at = text.find(anonymous))
    text.erase(at, anonymous.size());
  // A name that is all parameter list or namespace ("(anonymous namespace)") keeps its file form.
  return text.empty() ? name : text;
}

// ---- The file ---------------------------------------------------------------

struct FileDescriptor {
  // Closes the file on each way out of ReadImageFile, the throws included; -1 means there is
  // nothing to close.
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

std::string FileKind(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a plain file";
}

// The whole file, after checking that it is a regular file within the cap.
std::vector<std::uint8_t> ReadImageFile(const std::string& path) {
  FileDescriptor file;
  // O_NONBLOCK: opening a FIFO must not wait for a writer; the check below refuses it.
  file.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file.fd < 0) Fail(path, std::string("cannot open: ") + std::strerror(errno));
  struct stat st {};
  if (fstat(file.fd, &st) != 0) Fail(path, std::string("cannot examine: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) Fail(path, "not a regular file but " + FileKind(st.st_mode));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxImageFileBytes) {
    Fail(path, std::to_string(size) + " bytes, more than the " + std::to_string(kMaxImageFileBytes) +
                   " an image file may have");
  }
  // One byte more than the size seen, to notice a file that grows meanwhile.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  std::size_t got = 0;
  // A read may return less than asked, so it repeats until end of file or a full buffer; an
  // interrupted call is tried again.
  while (got < bytes.size()) {
    const ssize_t n = read(file.fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(path, std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // For a size of 100 the buffer has 101 bytes: a file that grew fills all 101, one that shrank
  // ends below 100, and both differ from size.
  if (got != size) Fail(path, "changed size while it was read");
  bytes.resize(got);
  return bytes;
}

// ---- Headers, before libelf sees them -----------------------------------------

std::uint32_t Le(const std::vector<std::uint8_t>& b, std::size_t offset, std::size_t width) {
  // Starts at the last byte, the most significant one: bytes 34 12 give 0x12, then 0x1234. The
  // caller must know that the field lies inside the vector.
  std::uint32_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | b[offset + i];
  return v;
}
#define EHDR_FIELD(field) \
  Le(bytes, offsetof(Elf32_Ehdr, field), sizeof(Elf32_Ehdr::field))

const char* TypeName(std::uint32_t type) {
  switch (type) {
    case ET_NONE: return "no file type";
    case ET_REL: return "a relocatable object";
    case ET_DYN: return "a shared object";
    case ET_CORE: return "a core file";
    default: return "an unknown type";
  }
}

// A table of `count` entries of `entsize` bytes at `offset` lies inside the file.
bool TableFits(std::uint64_t offset, std::uint64_t count, std::uint64_t entsize, std::uint64_t file_size) {
  // The offset is compared first so the subtraction cannot wrap. Two entries of 32 bytes at offset
  // 52 in a 100-byte file need 64 bytes where 48 remain, so they do not fit. Callers pass 16-bit
  // counts and entry sizes, or a count of 1, which keeps the product within 64 bits.
  return offset <= file_size && count * entsize <= file_size - offset;
}

std::string TablePlace(const char* what, std::uint64_t count, std::uint64_t entsize, std::uint64_t offset,
                       std::uint64_t file_size) {
  return std::to_string(count) + " " + what + " of " + std::to_string(entsize) + " bytes at offset " +
         Hex(offset, 0) + " run past the end of the file (" + std::to_string(file_size) + " bytes)";
}

// The ELF header: identification, class, byte order, type, machine, and the
// header tables inside the file.
void CheckHeader(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  const std::uint64_t size = bytes.size();
  if (size == 0) Fail(name, "empty file, not an ELF image");
  // Compares no more bytes than the file has. A 2-byte file with the right beginning passes here
  // and is then reported as truncated, so the fields below are read from a full header.
  if (std::memcmp(bytes.data(), ELFMAG, std::min<std::size_t>(SELFMAG, bytes.size())) != 0)
    Fail(name, "not an ELF file (no ELF magic number)");
  if (size < sizeof(Elf32_Ehdr))
    Fail(name, "truncated: " + std::to_string(size) + " bytes, shorter than the " +
                   std::to_string(sizeof(Elf32_Ehdr)) + "-byte ELF header");
  const unsigned cls = bytes[EI_CLASS], data = bytes[EI_DATA], version = bytes[EI_VERSION];
  if (cls != ELFCLASS32)
    Fail(name, cls == ELFCLASS64 ? "a 64-bit ELF file; the board runs 32-bit images"
                                 : "ELF class " + std::to_string(cls) + " is neither 32- nor 64-bit");
  if (data != ELFDATA2LSB)
    Fail(name, data == ELFDATA2MSB ? "a big-endian ELF file; the board is little-endian"
                                   : "ELF byte order " + std::to_string(data) + " is neither little- nor big-endian");
  if (version != EV_CURRENT) Fail(name, "ELF version " + std::to_string(version) + ", not 1");

  const std::uint32_t type = EHDR_FIELD(e_type), machine = EHDR_FIELD(e_machine);
  if (type != ET_EXEC) Fail(name, std::string("ELF type ") + std::to_string(type) + " (" + TypeName(type) + "), not an executable");
  if (machine != EM_ARM) Fail(name, "machine " + std::to_string(machine) + ", not ARM (" + std::to_string(EM_ARM) + ")");
  if (EHDR_FIELD(e_version) != EV_CURRENT) Fail(name, "ELF header version " + std::to_string(EHDR_FIELD(e_version)) + ", not 1");
  if (EHDR_FIELD(e_ehsize) < sizeof(Elf32_Ehdr))
    Fail(name, "ELF header size " + std::to_string(EHDR_FIELD(e_ehsize)) + ", smaller than " +
                   std::to_string(sizeof(Elf32_Ehdr)));

  const std::uint32_t phoff = EHDR_FIELD(e_phoff), phnum = EHDR_FIELD(e_phnum), phentsize = EHDR_FIELD(e_phentsize);
  if (phnum == 0) Fail(name, "no program headers, so no loadable segment");
  if (phnum == PN_XNUM) Fail(name, "an extended program header count, which no image for this board needs");
  if (phentsize != sizeof(Elf32_Phdr))
    Fail(name, "program header size " + std::to_string(phentsize) + ", not " + std::to_string(sizeof(Elf32_Phdr)));
  if (!TableFits(phoff, phnum, phentsize, size)) Fail(name, TablePlace("program headers", phnum, phentsize, phoff, size));

  const std::uint32_t shoff = EHDR_FIELD(e_shoff), shnum = EHDR_FIELD(e_shnum), shentsize = EHDR_FIELD(e_shentsize);
  const std::uint32_t shstrndx = EHDR_FIELD(e_shstrndx);
  if (shoff == 0 && shnum != 0) Fail(name, std::to_string(shnum) + " section headers at offset 0");
  // In ELF a zero count with a table present means that section header 0 holds the count. Offset
  // and count both zero is a file without sections, which passes and yields no symbols.
  if (shoff != 0 && shnum == 0) Fail(name, "an extended section count, which no image for this board needs");
  if (shnum != 0) {
    if (shentsize != sizeof(Elf32_Shdr))
      Fail(name, "section header size " + std::to_string(shentsize) + ", not " + std::to_string(sizeof(Elf32_Shdr)));
    if (!TableFits(shoff, shnum, shentsize, size)) Fail(name, TablePlace("section headers", shnum, shentsize, shoff, size));
    if (shstrndx != SHN_UNDEF && shstrndx >= shnum)
      Fail(name, "section name table " + std::to_string(shstrndx) + " of " + std::to_string(shnum) + " sections");
  }
}
#undef EHDR_FIELD

// ---- Segments ---------------------------------------------------------------------

struct Extent {
  // Half-open, so segments that merely touch do not overlap; 64 bits hold an end that passes the
  // 32-bit range.
  std::uint64_t begin, end;  // [begin, end)
  std::size_t segment;
};

// Finds the one region that holds the whole range; a range across two regions gets null. The size
// is tested before it is subtracted, so nothing wraps. With a region of 0x8000 bytes, a range of
// 0x2000 at offset 0x7000 fails, as 0x7000 is more than 0x8000 - 0x2000 = 0x6000.
const Region* RegionOf(std::uint64_t begin, std::uint64_t size) {
  for (const Region& r : kLoadRegions)
    if (begin >= r.base && size <= r.size && begin - r.base <= r.size - size) return &r;
  return nullptr;
}

std::string Regions() {
  std::string text;
  for (const Region& r : kLoadRegions) {
    if (!text.empty()) text += " or ";
    text += std::string(r.name) + " (" + Hex(r.base, 0) + "-" + Hex(std::uint64_t{r.base} + r.size - 1, 0) + ")";
  }
  return text;
}

// Two extents of the same address space overlap: the first such pair.
void CheckNoOverlap(std::vector<Extent> extents, const char* space, const std::string& name) {
  // In order of start address, each extent needs comparing just with the furthest end before it.
  // After [0, 16) a start of 16 passes and a start of 12 is an overlap. The parameter is a copy,
  // so the sort leaves the caller's list alone.
  std::sort(extents.begin(), extents.end(), [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  std::size_t furthest = 0;  // of the extents so far, the one that reaches furthest
  for (std::size_t i = 1; i < extents.size(); ++i) {
    if (extents[i].begin < extents[furthest].end) {
      const auto [first, second] = std::minmax(extents[furthest].segment, extents[i].segment);
      Fail(name, "segments " + std::to_string(first) + " and " + std::to_string(second) + " overlap at " + space +
                     " address " + Hex(extents[i].begin, 0));
    }
    if (extents[i].end > extents[furthest].end) furthest = i;
  }
}

struct LibElf {
  // Releases the libelf handle on each way out. The handle refers to the caller's byte vector,
  // which must outlive it.
  Elf* elf = nullptr;
  ~LibElf() {
    if (elf != nullptr) elf_end(elf);
  }
};

}  // namespace

ElfImage ElfImage::Load(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadImageFile(path);
  return ParseOwned(bytes, path);
}

ElfImage ElfImage::Parse(std::span<const std::uint8_t> bytes, const std::string& name) {
  // libelf takes a writable buffer and the span is read-only, so it works on a copy.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  return ParseOwned(copy, name);
}

ElfImage ElfImage::ParseOwned(std::vector<std::uint8_t>& bytes, const std::string& name) {
  CheckHeader(bytes, name);
  const std::uint64_t file_size = bytes.size();
  if (elf_version(EV_CURRENT) == EV_NONE) Fail(name, "libelf is too old");
  LibElf file;
  file.elf = elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size());
  if (file.elf == nullptr || elf_kind(file.elf) != ELF_K_ELF) Fail(name, std::string("libelf: ") + elf_errmsg(-1));

  GElf_Ehdr ehdr;
  if (gelf_getehdr(file.elf, &ehdr) == nullptr) Fail(name, std::string("libelf: ") + elf_errmsg(-1));
  ElfImage image;
  image.entry_ = static_cast<std::uint32_t>(ehdr.e_entry);

  // Segments: inside the file, file size within memory size, the loaded bytes
  // (by physical address) and the memory image (by virtual address) each in
  // one region of the board, and no two of them overlapping.
  std::vector<Extent> loaded, occupied;
  for (std::size_t i = 0; i < ehdr.e_phnum; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(file.elf, static_cast<int>(i), &phdr) == nullptr) Fail(name, std::string("libelf: ") + elf_errmsg(-1));
    if (phdr.p_type != PT_LOAD) continue;
    const std::string seg = "segment " + std::to_string(i);
    if (!TableFits(phdr.p_offset, 1, phdr.p_filesz, file_size))
      Fail(name, seg + ": its " + std::to_string(phdr.p_filesz) + " bytes at offset " + Hex(phdr.p_offset, 0) +
                     " run past the end of the file (" + std::to_string(file_size) + " bytes)");
    if (phdr.p_filesz > phdr.p_memsz)
      Fail(name, seg + ": file size " + std::to_string(phdr.p_filesz) + " exceeds its memory size " +
                     std::to_string(phdr.p_memsz));
    // The file size is then 0 too, so an empty segment is skipped whatever its address.
    if (phdr.p_memsz == 0) continue;
    // A segment of zero-filled memory has no file bytes: its physical address goes unchecked and
    // it adds no Segment, but its virtual range still counts for overlaps.
    if (phdr.p_filesz > 0) {
      if (RegionOf(phdr.p_paddr, phdr.p_filesz) == nullptr)
        Fail(name, seg + ": its " + std::to_string(phdr.p_filesz) + " bytes at physical address " + Hex(phdr.p_paddr, 0) +
                       " do not lie in " + Regions());
      // Initialized data is typically stored in flash and used in SRAM, so one segment can have
      // two different addresses; each kind is collected and checked in its own list.
      loaded.push_back({phdr.p_paddr, phdr.p_paddr + phdr.p_filesz, i});
    }
    if (RegionOf(phdr.p_vaddr, phdr.p_memsz) == nullptr)
      Fail(name, seg + ": its " + std::to_string(phdr.p_memsz) + " bytes of memory at address " + Hex(phdr.p_vaddr, 0) +
                     " do not lie in " + Regions());
    occupied.push_back({phdr.p_vaddr, phdr.p_vaddr + phdr.p_memsz, i});
    if (phdr.p_filesz > 0) {
      Segment s;
      s.paddr = static_cast<std::uint32_t>(phdr.p_paddr);
      const auto* from = bytes.data() + phdr.p_offset;
      // Just the file's bytes are kept: with a file size of 0x100 and a memory size of 0x300,
      // bytes holds 0x100, while the range checked at the virtual address spans 0x300.
      s.bytes.assign(from, from + phdr.p_filesz);
      image.segments_.push_back(std::move(s));
    }
  }
  // Also refuses an image whose segments are all empty or zero-filled.
  if (image.segments_.empty()) Fail(name, "no loadable segment");
  CheckNoOverlap(loaded, "physical", name);
  CheckNoOverlap(occupied, "virtual", name);

  // Sections: each inside the file; symbol tables well formed, with a string
  // table that holds every name.
  std::vector<Symbol> symbols;
  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(file.elf, scn)) != nullptr) {
    const std::string sec = "section " + std::to_string(elf_ndxscn(scn));
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr) Fail(name, sec + ": libelf: " + elf_errmsg(-1));
    // A NOBITS section takes no room in the file, so its size may exceed what the file holds.
    if (shdr.sh_type != SHT_NOBITS && !TableFits(shdr.sh_offset, 1, shdr.sh_size, file_size))
      Fail(name, sec + ": its " + std::to_string(shdr.sh_size) + " bytes at offset " + Hex(shdr.sh_offset, 0) +
                     " run past the end of the file (" + std::to_string(file_size) + " bytes)");
  }
  // scn is null after the first loop, so this one starts over. A separate pass is needed because a
  // symbol table refers to another section, its strings, which may come later; by now the first
  // loop has checked both.
  while ((scn = elf_nextscn(file.elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    gelf_getshdr(scn, &shdr);
    if (shdr.sh_type != SHT_SYMTAB) continue;
    const std::string sec = "symbol table (section " + std::to_string(elf_ndxscn(scn)) + ")";
    if (shdr.sh_entsize != sizeof(Elf32_Sym) || shdr.sh_size % sizeof(Elf32_Sym) != 0)
      Fail(name, sec + ": entry size " + std::to_string(shdr.sh_entsize) + " and size " +
                     std::to_string(shdr.sh_size) + " do not make whole " + std::to_string(sizeof(Elf32_Sym)) +
                     "-byte symbols");
    Elf_Scn* strings = elf_getscn(file.elf, shdr.sh_link);
    GElf_Shdr strings_hdr;
    if (strings == nullptr || shdr.sh_link == 0 || gelf_getshdr(strings, &strings_hdr) == nullptr ||
        strings_hdr.sh_type != SHT_STRTAB)
      Fail(name, sec + ": its names' section " + std::to_string(shdr.sh_link) + " is not a string table");
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr) Fail(name, sec + ": libelf: " + elf_errmsg(-1));
    const std::size_t count = shdr.sh_size / sizeof(Elf32_Sym);
    for (std::size_t i = 0; i < count; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) Fail(name, sec + ": libelf: " + elf_errmsg(-1));
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
      if (sym.st_shndx == SHN_UNDEF) continue;
      const char* text = elf_strptr(file.elf, shdr.sh_link, sym.st_name);
      if (text == nullptr) Fail(name, sec + ": symbol " + std::to_string(i) + " has a name outside its string table");
      // Mapping symbols such as $t and $d mark code and data on ARM. Having no size, they would
      // pass for labels in SymbolTable::At.
      if (*text == '\0' || *text == '$') continue;  // unnamed, or a mapping symbol
      const bool function = type == STT_FUNC;
      std::uint32_t address = static_cast<std::uint32_t>(sym.st_value);
      // Bit 0 of a function's value marks Thumb code and is not part of the address: 0x1235
      // becomes 0x1234, which lookups by address need.
      if (function) address &= ~1u;
      symbols.push_back(Symbol{text, Readable(text), address, static_cast<std::uint32_t>(sym.st_size), function,
                               sym.st_shndx == SHN_ABS, type == STT_OBJECT});
    }
  }
  image.symbols_ = SymbolTable(std::move(symbols));
  return image;
}

SymbolTable::SymbolTable(std::vector<Symbol> symbols) : symbols_(std::move(symbols)) {
  // Stable, so symbols at one address keep the file's order; At depends on the order, taking the
  // first function and the last label that match.
  std::stable_sort(symbols_.begin(), symbols_.end(),
                   [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
}

std::optional<std::uint32_t> SymbolTable::Address(const std::string& name) const {
  const Symbol* s = Find(name);
  if (s == nullptr) return std::nullopt;
  return s->address;
}

const Symbol* SymbolTable::Find(const std::string& name) const {
  // The exact name wins over the readable one. Readable names can repeat, as f(int) and f(char)
  // both read f; the one at the lowest address is then returned.
  for (const Symbol& s : symbols_)
    if (s.name == name) return &s;
  for (const Symbol& s : symbols_)
    if (s.readable == name) return &s;
  return nullptr;
}

const Symbol* SymbolTable::At(std::uint32_t address) const {
  // A function of 0x20 bytes at 0x1000 covers 0x1000 to 0x101F; one of size 0 covers its first
  // byte. Absolute symbols are left out, since their values need not be addresses.
  for (const Symbol& s : symbols_)
    if (s.function && !s.absolute && address >= s.address && address - s.address < std::max<std::uint32_t>(s.size, 1)) return &s;
  // A code label without size (C$$EXIT, say) covers the few bytes after it.
  constexpr std::uint32_t kLabelReach = 16;
  const Symbol* below = nullptr;
  // Runs to the end, since the last match is the nearest label: with labels at 0x200 and 0x208,
  // address 0x20A gives the second.
  for (const Symbol& s : symbols_)
    if (!s.absolute && s.address <= address && address - s.address < kLabelReach && s.size == 0) below = &s;
  return below;
}

std::string SymbolTable::Describe(std::uint32_t address) const {
  char text[32];
  const Symbol* s = At(address);
  if (s == nullptr) {
    std::snprintf(text, sizeof text, "0x%08x", address);
    return text;
  }
  if (address == s->address) return s->readable;
  // Address 0x1006 in a function main at 0x1000 gives main+0x6.
  std::snprintf(text, sizeof text, "+0x%x", address - s->address);
  return s->readable + text;
}

}  // namespace sim
