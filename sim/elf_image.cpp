#include "sim/elf_image.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace sim {
namespace {

std::string Readable(const std::string& name) {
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
  return text;
}

struct ElfFile {
  int fd = -1;
  Elf* elf = nullptr;
  ~ElfFile() {
    if (elf != nullptr) elf_end(elf);
    if (fd >= 0) close(fd);
  }
};

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw BadImage(path + ": " + why);
}

}  // namespace

ElfImage ElfImage::Load(const std::string& path) {
  if (elf_version(EV_CURRENT) == EV_NONE) Fail(path, "libelf is too old");
  ElfFile file;
  file.fd = open(path.c_str(), O_RDONLY);
  if (file.fd < 0) Fail(path, "cannot open");
  file.elf = elf_begin(file.fd, ELF_C_READ, nullptr);
  if (file.elf == nullptr || elf_kind(file.elf) != ELF_K_ELF) Fail(path, "not an ELF file");

  GElf_Ehdr ehdr;
  if (gelf_getehdr(file.elf, &ehdr) == nullptr) Fail(path, elf_errmsg(-1));
  if (ehdr.e_ident[EI_CLASS] != ELFCLASS32 || ehdr.e_ident[EI_DATA] != ELFDATA2LSB ||
      ehdr.e_machine != EM_ARM || ehdr.e_type != ET_EXEC) {
    Fail(path, "not a 32-bit little-endian ARM executable");
  }

  ElfImage image;
  image.entry_ = static_cast<std::uint32_t>(ehdr.e_entry);

  std::size_t count = 0;
  if (elf_getphdrnum(file.elf, &count) != 0) Fail(path, elf_errmsg(-1));
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(file.elf, static_cast<int>(i), &phdr) == nullptr) Fail(path, elf_errmsg(-1));
    if (phdr.p_type != PT_LOAD || phdr.p_filesz == 0) continue;
    std::size_t size = 0;
    char* raw = elf_rawfile(file.elf, &size);
    if (raw == nullptr || phdr.p_offset + phdr.p_filesz > size) Fail(path, "segment lies beyond the file");
    Segment seg;
    seg.paddr = static_cast<std::uint32_t>(phdr.p_paddr);
    seg.bytes.assign(raw + phdr.p_offset, raw + phdr.p_offset + phdr.p_filesz);
    image.segments_.push_back(std::move(seg));
  }
  if (image.segments_.empty()) Fail(path, "no loadable segment");

  Elf_Scn* scn = nullptr;
  while ((scn = elf_nextscn(file.elf, scn)) != nullptr) {
    GElf_Shdr shdr;
    if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB) continue;
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr) continue;
    const std::size_t n = shdr.sh_entsize == 0 ? 0 : shdr.sh_size / shdr.sh_entsize;
    for (std::size_t i = 0; i < n; ++i) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(i), &sym) == nullptr) continue;
      const int type = GELF_ST_TYPE(sym.st_info);
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
      if (sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_ABS) continue;
      const char* name = elf_strptr(file.elf, shdr.sh_link, sym.st_name);
      if (name == nullptr || *name == '\0' || *name == '$') continue;  // mapping symbols
      const bool function = type == STT_FUNC;
      std::uint32_t address = static_cast<std::uint32_t>(sym.st_value);
      if (function) address &= ~1u;
      image.symbols_.push_back(
          Symbol{name, Readable(name), address, static_cast<std::uint32_t>(sym.st_size), function});
    }
  }
  std::stable_sort(image.symbols_.begin(), image.symbols_.end(),
                   [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
  return image;
}

const Symbol* ElfImage::Find(const std::string& name) const {
  for (const Symbol& s : symbols_)
    if (s.name == name) return &s;
  for (const Symbol& s : symbols_)
    if (s.readable == name) return &s;
  return nullptr;
}

const Symbol* ElfImage::At(std::uint32_t address) const {
  for (const Symbol& s : symbols_)
    if (s.function && address >= s.address && address - s.address < std::max<std::uint32_t>(s.size, 1)) return &s;
  // A code label without size (C$$EXIT, say) covers the few bytes after it.
  constexpr std::uint32_t kLabelReach = 16;
  const Symbol* below = nullptr;
  for (const Symbol& s : symbols_)
    if (s.address <= address && address - s.address < kLabelReach && s.size == 0) below = &s;
  return below;
}

std::string ElfImage::Describe(std::uint32_t address) const {
  char text[32];
  const Symbol* s = At(address);
  if (s == nullptr) {
    std::snprintf(text, sizeof text, "0x%08x", address);
    return text;
  }
  if (address == s->address) return s->readable;
  std::snprintf(text, sizeof text, "+0x%x", address - s->address);
  return s->readable + text;
}

}  // namespace sim
