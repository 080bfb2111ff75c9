// The built firmware ELF: vector table, memory map, start-up symbols and
// what a loader would write. Static checks only; running the image is the
// simulator's business.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "elf_file.h"
#include "platform/device_map.h"

namespace {

// Compares a linked image with a fixed layout, so a change in the linker script, start-up code or
// static data shows up as a failed expectation. The tests share one parsed ELF through Image() and
// only read it, so they can run in any order. Addresses build on each other: the stack starts at
// the SRAM base, .data follows at kStackTop, and the static objects fill .data in order. Bytes are
// reached by section, or by the physical address a loader would use; comparing the two ties the
// linked view to the flashed one. Lookup helpers throw when something is absent, which GoogleTest
// by default reports as a failure of the running test.
constexpr std::uint32_t kStackBase = dev::kSramBase;  // 0x20000000
constexpr std::uint32_t kStackSize = 0x400;
constexpr std::uint32_t kStackTop = kStackBase + kStackSize;  // 0x20000400
// The sum of the four static objects checked below: 36 + 16 + 4 + 1. Adding or resizing static
// data means changing this, the object table and the expected initial bytes together.
constexpr std::uint32_t kDataSize = 57;
constexpr std::uint32_t kVectorWords = 155;
constexpr std::uint16_t kThumbNop = 0xBF00;
// The 11-bit offset field 0x7FE is -2 halfwords, or -4 bytes. Thumb reads the PC as the
// instruction's address plus 4, so the branch lands on itself.
constexpr std::uint16_t kThumbBranchToSelf = 0xE7FE;  // b .

// The function-local static parses the file on first use and keeps it for the whole run, so
// references into it stay valid between tests.
const ElfFile& Image() {
  static const ElfFile image(FW_IMAGE_ELF);
  return image;
}

std::uint32_t SymbolValue(const std::string& name) {
  auto sym = Image().Symbol(name);
  if (!sym) throw std::runtime_error("no symbol " + name);
  return sym->value;
}

// The one symbol of a file-static object, found by the name in its mangling.
ElfSymbol StaticObject(const std::string& name) {
  // SymbolsContaining matches substrings, so functions or sections may turn up too. Only data
  // objects are kept, and no match or several matches throws rather than picking one arbitrarily.
  std::vector<ElfSymbol> found;
  for (const auto& s : Image().SymbolsContaining(name))
    if (s.type == STT_OBJECT) found.push_back(s);
  if (found.size() != 1) throw std::runtime_error("expected one object named like " + name);
  return found.front();
}

bool InFlash(std::uint32_t addr, std::uint32_t size) {
  // Comparing the offset with the room left avoids computing addr + size, which could wrap past 32
  // bits and look small. The size check comes first so that the subtraction on the right cannot
  // wrap either.
  return addr >= dev::kFlashBase && size <= dev::kFlashSize && addr - dev::kFlashBase <= dev::kFlashSize - size;
}

std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t index) {
  const std::size_t i = 4 * index;
  // Assembles a little-endian word independently of the host's byte order. Bytes 00 04 00 20 give
  // 0x20000400; at() throws if the table is too short.
  return static_cast<std::uint32_t>(bytes.at(i)) | static_cast<std::uint32_t>(bytes.at(i + 1)) << 8 |
         static_cast<std::uint32_t>(bytes.at(i + 2)) << 16 | static_cast<std::uint32_t>(bytes.at(i + 3)) << 24;
}

// The halfword of code at a (Thumb) address, read as a loader stores it.
std::uint16_t CodeHalfword(std::uint32_t addr) {
  // Bit 0 of a Thumb function address marks the instruction set and is not part of the location,
  // so it is cleared before reading. The address is used as a physical one, so this suits code
  // that runs where it is stored.
  auto bytes = Image().BytesAtPhysical(addr & ~1u, 2);
  return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

std::vector<std::uint8_t> VectorTableBytes() {
  auto intvecs = Image().Section(".intvecs");
  if (!intvecs) throw std::runtime_error("no .intvecs");
  return Image().SectionBytes(*intvecs);
}

// ---- Vector table -----------------------------------------------------------

TEST(VectorTable, SectionIsAtZeroAnd620Bytes) {
  auto intvecs = Image().Section(".intvecs");
  ASSERT_TRUE(intvecs);
  EXPECT_EQ(intvecs->addr, 0u);
  EXPECT_EQ(intvecs->size, kVectorWords * 4);
  EXPECT_EQ(intvecs->type, static_cast<std::uint32_t>(SHT_PROGBITS));
  // An empty optional never equals a value, so this also fails when no PT_LOAD segment stores the
  // section.
  EXPECT_EQ(Image().LoadAddressOfOffset(intvecs->offset), 0u);
  auto table = Image().Symbol("g_pfnVectors");
  ASSERT_TRUE(table);
  EXPECT_EQ(table->value, 0u);
  EXPECT_EQ(table->size, kVectorWords * 4);
}

TEST(VectorTable, CoreEntries) {
  const auto words = VectorTableBytes();
  // Entry 0 is the initial stack pointer, not a handler, so it carries no Thumb bit.
  EXPECT_EQ(Word(words, 0), kStackTop);
  const struct {
    std::size_t entry;
    const char* handler;
  } cases[] = {{1, "ResetISR"}, {2, "NmiSR"}, {3, "FaultISR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handler);
    // OR-ing in bit 0 gives the same expected entry whether or not the symbol's value already
    // carries the Thumb bit.
    EXPECT_EQ(Word(words, c.entry), SymbolValue(c.handler) | 1u);
    EXPECT_EQ(Word(words, c.entry) & 1u, 1u);
  }
}

TEST(VectorTable, ZeroEntriesAndDefaultHandlerEverywhereElse) {
  // Reserved core slots, then the device interrupts without a handler.
  std::set<std::size_t> zero = {7, 8, 9, 10, 13, 57, 58, 68, 69, 80, 81, 82, 83, 123, 124, 130, 131};
  for (std::size_t e = 88; e <= 107; ++e) zero.insert(e);
  // Seventeen listed entries plus the twenty from 88 to 107. A set drops duplicates silently, so a
  // mistyped or overlapping number would show here.
  ASSERT_EQ(zero.size(), 37u);

  const auto words = VectorTableBytes();
  const std::uint32_t handler = SymbolValue("IntDefaultHandler") | 1u;
  std::size_t defaults = 0;
  // Entries 0 to 3 are checked in CoreEntries.
  for (std::size_t e = 4; e < kVectorWords; ++e) {
    SCOPED_TRACE("entry " + std::to_string(e));
    if (zero.count(e) != 0) {
      EXPECT_EQ(Word(words, e), 0u);
    } else {
      EXPECT_EQ(Word(words, e), handler);
      ++defaults;
    }
  }
  // 155 entries less the first 4 and the 37 zero ones.
  EXPECT_EQ(defaults, 114u);
}

TEST(VectorTable, HandlersBranchToThemselves) {
  for (const char* name : {"NmiSR", "FaultISR", "IntDefaultHandler"}) {
    SCOPED_TRACE(name);
    auto sym = Image().Symbol(name);
    ASSERT_TRUE(sym);
    EXPECT_EQ(sym->type, static_cast<unsigned>(STT_FUNC));
    EXPECT_EQ(sym->bind, static_cast<unsigned>(STB_LOCAL));
    EXPECT_EQ(CodeHalfword(sym->value), kThumbBranchToSelf);
  }
  EXPECT_EQ(Image().Symbol("ResetISR")->bind, static_cast<unsigned>(STB_GLOBAL));
}

// ---- Start-up symbols ---------------------------------------------------------

TEST(StartUp, StackSymbols) {
  const struct {
    const char* name;
    std::uint32_t value;
  } cases[] = {
      {"__stack", kStackBase},
      {"__STACK_SIZE", kStackSize},
      {"__STACK_TOP", kStackTop},
      {"__STACK_END", kStackTop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SymbolValue(c.name), c.value);
  }
}

TEST(StartUp, EntryPointIsTheRunTimeStart) {
  EXPECT_EQ(Image().machine(), static_cast<unsigned>(EM_ARM));
  auto start = Image().Symbol("_c_int00_noargs");
  ASSERT_TRUE(start);
  EXPECT_EQ(start->type, static_cast<unsigned>(STT_FUNC));
  EXPECT_EQ(Image().entry(), start->value);
  EXPECT_EQ(Image().entry() & 1u, 1u);  // Thumb
  for (const char* name : {"main", "_system_pre_init", "abort"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Image().Symbol(name));
  }
}

TEST(StartUp, ExitLabelIsANopAtTheStartOfAbort) {
  auto exit_label = Image().Symbol("C$$EXIT");
  auto abort_fn = Image().Symbol("abort");
  ASSERT_TRUE(exit_label && abort_fn);
  EXPECT_EQ(exit_label->bind, static_cast<unsigned>(STB_GLOBAL));
  // Both values are masked so that a Thumb bit on just one of the symbols does not count as a
  // difference.
  EXPECT_EQ(exit_label->value & ~1u, abort_fn->value & ~1u);
  EXPECT_EQ(CodeHalfword(abort_fn->value), kThumbNop);
  EXPECT_EQ(CodeHalfword((abort_fn->value & ~1u) + 2), kThumbBranchToSelf);
}

// ---- Memory map -----------------------------------------------------------------

TEST(MemoryMap, StackAndDataSections) {
  auto stack = Image().Section(".stack");
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->type, static_cast<std::uint32_t>(SHT_NOBITS));
  EXPECT_EQ(stack->addr, kStackBase);
  EXPECT_EQ(stack->size, kStackSize);

  auto data = Image().Section(".data");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->addr, kStackTop);
  EXPECT_EQ(data->size, kDataSize);
  EXPECT_EQ(SymbolValue("__data_start"), kStackTop);
  // The end symbol is one past the last byte: 0x20000400 + 57 = 0x20000439.
  EXPECT_EQ(SymbolValue("__data_end"), kStackTop + kDataSize);

  // With no .bss, zero-valued objects sit in .data too and their zeros are stored in flash.
  EXPECT_FALSE(Image().Section(".bss"));
  EXPECT_FALSE(Image().Section(".heap"));
}

TEST(MemoryMap, StaticObjectsInOrder) {
  // Each address is the previous one plus its size, with no gaps: 0x400 + 36 = 0x424, + 16 =
  // 0x434, + 4 = 0x438, and the last byte ends at 0x439.
  const struct {
    const char* name;
    std::uint32_t addr;
    std::uint32_t size;
  } cases[] = {
      {"local_tm", 0x20000400, 36},
      {"_tz", 0x20000424, 16},
      {"g_ui32Base", 0x20000434, 4},
      {"bLastWasCR", 0x20000438, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ElfSymbol sym = StaticObject(c.name);
    EXPECT_EQ(sym.value, c.addr);
    EXPECT_EQ(sym.size, c.size);
  }
  EXPECT_EQ(Image().Symbol("_tz")->bind, static_cast<unsigned>(STB_GLOBAL));
}

TEST(MemoryMap, InitialisationImageInFlash) {
  // local_tm: nine zero fields; _tz: daylight -1, two bytes of padding,
  // timezone 21600, "CST", "DST"; g_ui32Base 0; bLastWasCR 0.
  std::vector<std::uint8_t> expected(36, 0x00);
  // Multi-byte values are little-endian: 21600 is 0x5460, stored as 60 54 00 00.
  const std::uint8_t tz[16] = {0xFF, 0xFF, 0x00, 0x00, 0x60, 0x54, 0x00, 0x00,
                               'C',  'S',  'T',  0x00, 'D',  'S',  'T',  0x00};
  expected.insert(expected.end(), std::begin(tz), std::end(tz));
  // Four bytes for g_ui32Base and one for bLastWasCR.
  expected.insert(expected.end(), 5, 0x00);
  ASSERT_EQ(expected.size(), kDataSize);

  const std::uint32_t load = SymbolValue("__data_load");
  EXPECT_TRUE(InFlash(load, kDataSize));
  EXPECT_EQ(load % 4, 0u);
  EXPECT_EQ(Image().BytesAtPhysical(load, kDataSize), expected);

  // .data's own contents are that image, stored at __data_load.
  auto data = Image().Section(".data");
  ASSERT_TRUE(data);
  EXPECT_EQ(Image().LoadAddressOfOffset(data->offset), load);
  EXPECT_EQ(Image().SectionBytes(*data), expected);
}

TEST(MemoryMap, NoConstructors) {
  for (const char* name : {".init_array", ".preinit_array", ".ctors", ".fini_array", ".dtors"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Image().Section(name));
  }
}

TEST(MemoryMap, LoaderWritesFlashOnly) {
  std::size_t loads = 0;
  for (const auto& seg : Image().segments()) {
    if (seg.type != PT_LOAD) continue;
    ++loads;
    SCOPED_TRACE("segment at physical " + std::to_string(seg.paddr));
    EXPECT_TRUE(InFlash(seg.paddr, seg.memsz));
    EXPECT_EQ(seg.filesz, seg.memsz);  // nothing for a loader to zero-fill
  }
  // Without a loadable segment the loop above would pass without checking anything.
  EXPECT_GE(loads, 1u);

  for (const auto& s : Image().sections()) {
    // Skips what a loader has nothing to write for: sections not in target memory, such as symbol
    // tables, those without file contents, such as .stack, and empty ones.
    if ((s.flags & SHF_ALLOC) == 0 || s.type == SHT_NOBITS || s.size == 0) continue;
    SCOPED_TRACE(s.name);
    // The load address is looked up through the file offset because s.addr is the run address,
    // which for .data is in SRAM.
    auto load = Image().LoadAddressOfOffset(s.offset);
    ASSERT_TRUE(load) << "allocated contents outside every loadable segment";
    EXPECT_TRUE(InFlash(*load, s.size));
  }
}

}  // namespace
