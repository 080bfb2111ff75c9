// Read-only view of a 32-bit ELF file through libelf: sections, program
// headers and symbols by name, and the bytes stored at a physical address.
#pragma once

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct ElfSection {
  std::string name;
  std::uint32_t type = 0;   // SHT_*
  std::uint32_t flags = 0;  // SHF_*
  std::uint32_t addr = 0;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
};

struct ElfSegment {
  std::uint32_t type = 0;  // PT_*
  std::uint32_t offset = 0;
  std::uint32_t vaddr = 0;
  std::uint32_t paddr = 0;
  std::uint32_t filesz = 0;
  std::uint32_t memsz = 0;
};

struct ElfSymbol {
  std::string name;
  std::uint32_t value = 0;
  std::uint32_t size = 0;
  unsigned type = 0;  // STT_*
  unsigned bind = 0;  // STB_*
};

class ElfFile {
 public:
  explicit ElfFile(const std::string& path) {
    if (elf_version(EV_CURRENT) == EV_NONE) throw std::runtime_error("libelf: version");
    fd_ = open(path.c_str(), O_RDONLY);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
    if (elf_ == nullptr || elf_kind(elf_) != ELF_K_ELF || gelf_getclass(elf_) != ELFCLASS32) {
      Close();
      throw std::runtime_error(path + " is not a 32-bit ELF file");
    }
    GElf_Ehdr ehdr;
    gelf_getehdr(elf_, &ehdr);
    entry_ = static_cast<std::uint32_t>(ehdr.e_entry);
    machine_ = ehdr.e_machine;
    // The whole file first: once elf_rawfile has read the file whole, libelf
    // no longer frees section data it read before (seen under LeakSanitizer).
    file_ = ReadWholeFile();
    ReadSegments();
    ReadSections();
  }
  ~ElfFile() { Close(); }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  std::uint32_t entry() const { return entry_; }
  unsigned machine() const { return machine_; }
  const std::vector<ElfSection>& sections() const { return sections_; }
  const std::vector<ElfSegment>& segments() const { return segments_; }

  std::optional<ElfSection> Section(const std::string& name) const {
    for (const auto& s : sections_)
      if (s.name == name) return s;
    return std::nullopt;
  }

  // The one symbol named exactly `name`.
  std::optional<ElfSymbol> Symbol(const std::string& name) const {
    auto it = symbols_.find(name);
    if (it == symbols_.end()) return std::nullopt;
    return it->second;
  }

  // The symbols whose (mangled) name contains `part`: a file-static object
  // carries its scope in its name.
  std::vector<ElfSymbol> SymbolsContaining(const std::string& part) const {
    std::vector<ElfSymbol> found;
    for (const auto& [name, sym] : symbols_)
      if (name.find(part) != std::string::npos) found.push_back(sym);
    return found;
  }

  // The physical (load) address of the file byte at `offset`, if a PT_LOAD
  // segment stores it.
  std::optional<std::uint32_t> LoadAddressOfOffset(std::uint32_t offset) const {
    for (const auto& seg : segments_)
      if (seg.type == PT_LOAD && offset >= seg.offset && offset < seg.offset + seg.filesz)
        return seg.paddr + (offset - seg.offset);
    return std::nullopt;
  }

  // `count` bytes that the loadable segments store from physical address
  // `paddr` on, as a flash programmer would write them; throws if any byte
  // is not stored.
  std::vector<std::uint8_t> BytesAtPhysical(std::uint32_t paddr, std::uint32_t count) const {
    std::vector<std::uint8_t> out;
    for (std::uint32_t a = paddr; a < paddr + count; ++a) {
      const ElfSegment* hit = nullptr;
      for (const auto& seg : segments_)
        if (seg.type == PT_LOAD && a >= seg.paddr && a < seg.paddr + seg.filesz) hit = &seg;
      if (hit == nullptr) throw std::runtime_error("no segment stores physical address " + std::to_string(a));
      out.push_back(file_.at(hit->offset + (a - hit->paddr)));
    }
    return out;
  }

  // The contents of a section with file contents, from its address on.
  std::vector<std::uint8_t> SectionBytes(const ElfSection& s) const {
    if (s.type == SHT_NOBITS) return {};
    return {file_.begin() + s.offset, file_.begin() + s.offset + s.size};
  }

 private:
  void Close() {
    if (elf_ != nullptr) elf_end(elf_);
    if (fd_ >= 0) close(fd_);
    elf_ = nullptr;
    fd_ = -1;
  }

  void ReadSegments() {
    std::size_t n = 0;
    elf_getphdrnum(elf_, &n);
    for (std::size_t i = 0; i < n; ++i) {
      GElf_Phdr p;
      gelf_getphdr(elf_, static_cast<int>(i), &p);
      segments_.push_back({p.p_type, static_cast<std::uint32_t>(p.p_offset),
                           static_cast<std::uint32_t>(p.p_vaddr), static_cast<std::uint32_t>(p.p_paddr),
                           static_cast<std::uint32_t>(p.p_filesz), static_cast<std::uint32_t>(p.p_memsz)});
    }
  }

  void ReadSections() {
    std::size_t shstrndx = 0;
    elf_getshdrstrndx(elf_, &shstrndx);
    for (Elf_Scn* scn = elf_nextscn(elf_, nullptr); scn != nullptr; scn = elf_nextscn(elf_, scn)) {
      GElf_Shdr sh;
      gelf_getshdr(scn, &sh);
      const char* name = elf_strptr(elf_, shstrndx, sh.sh_name);
      sections_.push_back({name ? name : "", sh.sh_type, static_cast<std::uint32_t>(sh.sh_flags),
                           static_cast<std::uint32_t>(sh.sh_addr), static_cast<std::uint32_t>(sh.sh_size),
                           static_cast<std::uint32_t>(sh.sh_offset)});
      if (sh.sh_type != SHT_SYMTAB) continue;
      Elf_Data* data = elf_getdata(scn, nullptr);
      const std::size_t count = sh.sh_entsize ? sh.sh_size / sh.sh_entsize : 0;
      for (std::size_t i = 0; i < count; ++i) {
        GElf_Sym sym;
        gelf_getsym(data, static_cast<int>(i), &sym);
        const char* sname = elf_strptr(elf_, sh.sh_link, sym.st_name);
        if (sname == nullptr || *sname == '\0') continue;
        ElfSymbol s{sname, static_cast<std::uint32_t>(sym.st_value), static_cast<std::uint32_t>(sym.st_size),
                    GELF_ST_TYPE(sym.st_info), GELF_ST_BIND(sym.st_info)};
        // Keep the first of equal names (file symbols and mapping symbols
        // such as $t or $d repeat; the names tested here do not).
        symbols_.emplace(s.name, s);
      }
    }
  }

  std::vector<std::uint8_t> ReadWholeFile() const {
    std::size_t size = 0;
    const char* raw = elf_rawfile(elf_, &size);
    if (raw == nullptr) throw std::runtime_error("libelf: no raw file");
    return {raw, raw + size};
  }

  int fd_ = -1;
  Elf* elf_ = nullptr;
  std::uint32_t entry_ = 0;
  unsigned machine_ = 0;
  std::vector<ElfSection> sections_;
  std::vector<ElfSegment> segments_;
  std::map<std::string, ElfSymbol> symbols_;
  std::vector<std::uint8_t> file_;
};
