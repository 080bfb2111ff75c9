// fwsim given files that are not images for the board: truncations and
// mutations of the product image, made here from its bytes, and files that
// are not regular files. Each is refused before anything runs, with exit 64
// and one line on standard error that names the file and the reason.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "sim/elf_image.h"
#include "sim/cli/exit_codes.h"
#include "sim_test_support.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the file anew at each call, so each case changes a copy of its own. A file that cannot be
// opened gives an empty vector.
Bytes ProductImage() {
  std::ifstream in(FW_IMAGE, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Read-modify-write of one ELF structure inside the bytes.
template <typename T>
void Edit(Bytes& b, std::size_t offset, const std::function<void(T&)>& change) {
  // A failed ASSERT leaves this function only: the test is marked as failed, but its caller goes
  // on with the bytes unchanged.
  ASSERT_LE(offset + sizeof(T), b.size());
  T value;
  // Copies out and back because the offset into the bytes need not be aligned for T.
  std::memcpy(&value, b.data() + offset, sizeof value);
  change(value);
  std::memcpy(b.data() + offset, &value, sizeof value);
}

// Needs at least the 52 bytes of a header in b and does not check for them, so a case that both
// reads the header and truncates has to read first.
Elf32_Ehdr Header(const Bytes& b) {
  Elf32_Ehdr h;
  std::memcpy(&h, b.data(), sizeof h);
  return h;
}
void EditHeader(Bytes& b, const std::function<void(Elf32_Ehdr&)>& change) { Edit<Elf32_Ehdr>(b, 0, change); }
// Finds the segment through the header as it stands in b, so a change to e_phoff has to come after
// the segment edits. The step is the size of the structure, not the header's e_phentsize.
void EditSegment(Bytes& b, unsigned i, const std::function<void(Elf32_Phdr&)>& change) {
  Edit<Elf32_Phdr>(b, Header(b).e_phoff + i * sizeof(Elf32_Phdr), change);
}
// Works like EditSegment, by way of e_shoff, and so needs the section headers still in place.
void EditSection(Bytes& b, unsigned i, const std::function<void(Elf32_Shdr&)>& change) {
  Edit<Elf32_Shdr>(b, Header(b).e_shoff + i * sizeof(Elf32_Shdr), change);
}
// The index of the first section of the type.
unsigned SectionOfType(const Bytes& b, std::uint32_t type) {
  const Elf32_Ehdr h = Header(b);
  for (unsigned i = 0; i < h.e_shnum; ++i) {
    Elf32_Shdr s;
    std::memcpy(&s, b.data() + h.e_shoff + i * sizeof s, sizeof s);
    if (s.sh_type == type) return i;
  }
  // Without such a section the test is marked as failed and the caller goes on with section 0, as
  // this is no place for an ASSERT: the function returns a value.
  ADD_FAILURE() << "no section of type " << type;
  return 0;
}

struct HostileImage {
  // Becomes part of the test's name and of the file's name, so it holds letters and digits only.
  const char* name;
  std::function<void(Bytes&)> make;  // from the product image's bytes
  // Fragments, not the whole message. They leave out the file's path, so the same list serves for
  // fwsim and for the loader called directly.
  std::vector<const char*> words;    // the message holds each
};
void PrintTo(const HostileImage& c, std::ostream* os) { *os << c.name; }

// Each entry spoils a sound image and expects the reason for just that. The numbers follow the
// product image's layout and change with it: two segments, the symbol table as section 16. In
// ProgramHeadersCut the table starts at 52 and the file is cut at 52 + 40 = 92, while two headers
// of 32 bytes reach to 116.
const HostileImage kHostileImages[] = {
    // Truncations.
    {"Empty", [](Bytes& b) { b.clear(); }, {"empty file"}},
    {"ThreeBytes", [](Bytes& b) { b.resize(3); }, {"truncated", "3 bytes", "52-byte ELF header"}},
    {"HeaderCut", [](Bytes& b) { b.resize(51); }, {"truncated", "51 bytes"}},
    {"ProgramHeadersCut", [](Bytes& b) { b.resize(Header(b).e_phoff + 40); },
     {"2 program headers", "run past the end of the file", "92 bytes"}},
    {"SectionHeadersCut", [](Bytes& b) { b.resize(Header(b).e_shoff + 100); }, {"section headers", "run past the end"}},
    {"NoSectionHeadersAndSegmentCut",
     [](Bytes& b) {
       // All three fields go to 0 together, which means an image without section headers. Zeroing
       // e_shoff or e_shnum alone is refused, as SectionHeadersAtZero and ExtendedSectionCount
       // below show. Left in place, the headers would lie past the cut and could be reported
       // instead of the segment.
       EditHeader(b, [](auto& h) { h.e_shoff = h.e_shnum = h.e_shstrndx = 0; });
       // 0x1100 is 4352, which is 0x100 bytes into segment 0 at offset 0x1000: the program headers
       // are whole and the segment's bytes are not.
       b.resize(0x1100);
     },
     {"segment 0", "bytes at offset 0x1000", "run past the end of the file (4352 bytes)"}},

    // Header mutations.
    {"NoMagic", [](Bytes& b) { b[1] = 'X'; }, {"not an ELF file", "magic"}},
    {"Class64", [](Bytes& b) { b[EI_CLASS] = ELFCLASS64; }, {"64-bit", "32-bit images"}},
    {"ClassNone", [](Bytes& b) { b[EI_CLASS] = ELFCLASSNONE; }, {"ELF class 0"}},
    {"BigEndian", [](Bytes& b) { b[EI_DATA] = ELFDATA2MSB; }, {"big-endian", "little-endian"}},
    {"ByteOrderNone", [](Bytes& b) { b[EI_DATA] = ELFDATANONE; }, {"byte order 0"}},
    {"IdentVersion", [](Bytes& b) { b[EI_VERSION] = 2; }, {"ELF version 2"}},
    {"Relocatable", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_type = ET_REL; }); }, {"relocatable", "not an executable"}},
    {"SharedObject", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_type = ET_DYN; }); }, {"shared object"}},
    {"OtherMachine", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_machine = EM_X86_64; }); }, {"machine 62", "not ARM"}},
    {"HeaderVersion", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_version = 0; }); }, {"header version 0"}},
    {"HeaderSize", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_ehsize = 20; }); }, {"header size 20"}},
    {"NoProgramHeaders", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_phnum = 0; }); }, {"no program headers"}},
    {"ExtendedProgramHeaderCount", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_phnum = PN_XNUM; }); }, {"extended"}},
    {"ProgramHeaderSize", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_phentsize = 56; }); }, {"program header size 56"}},
    {"ProgramHeadersFarOut", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_phoff = 0xFFFFFFF0; }); },
     {"program headers", "offset 0xfffffff0", "run past the end"}},
    {"ManyProgramHeaders", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_phnum = 60000; }); },
     {"60000 program headers", "run past the end"}},
    {"SectionHeaderSize", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_shentsize = 0; }); }, {"section header size 0"}},
    {"SectionHeadersFarOut", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_shoff = 0xFFFFFFFF; }); },
     {"section headers", "run past the end"}},
    {"SectionHeadersAtZero", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_shoff = 0; }); }, {"at offset 0"}},
    {"ExtendedSectionCount", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_shnum = 0; }); }, {"extended section count"}},
    {"SectionNameTable", [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_shstrndx = 200; }); }, {"section name table 200"}},

    // Segment mutations (segment 0 the code in flash, 1 the .data image).
    {"SegmentPastEnd", [](Bytes& b) { EditSegment(b, 0, [](auto& p) { p.p_offset = 0xFFFFF000; }); },
     {"segment 0", "offset 0xfffff000", "run past the end"}},
    {"SegmentFileSizePastEnd", [](Bytes& b) { EditSegment(b, 1, [](auto& p) { p.p_filesz = p.p_memsz = 0x100000; }); },
     {"segment 1", "1048576 bytes", "run past the end"}},
    {"FileSizeAboveMemorySize", [](Bytes& b) { EditSegment(b, 0, [](auto& p) { p.p_memsz = p.p_filesz - 1; }); },
     {"segment 0", "exceeds its memory size"}},
    {"FourGibibyteMemorySize", [](Bytes& b) { EditSegment(b, 1, [](auto& p) { p.p_memsz = 0xFFFFFFFF; }); },
     {"segment 1", "4294967295 bytes of memory", "do not lie in flash", "SRAM"}},
    {"LoadedOutsideMemory", [](Bytes& b) { EditSegment(b, 0, [](auto& p) { p.p_paddr = 0x10000000; }); },
     {"segment 0", "physical address 0x10000000", "do not lie in flash (0x0-0x3ffff) or SRAM (0x20000000-0x20007fff)"}},
    {"LoadedAcrossFlashEnd", [](Bytes& b) { EditSegment(b, 0, [](auto& p) { p.p_paddr = 0x3FF00; }); },
     {"segment 0", "physical address 0x3ff00", "do not lie in"}},
    {"RunsAcrossSramEnd", [](Bytes& b) { EditSegment(b, 1, [](auto& p) { p.p_vaddr = 0x20007FF0; }); },
     {"segment 1", "of memory at address 0x20007ff0", "do not lie in"}},
    {"OverlapLoaded", [](Bytes& b) { EditSegment(b, 1, [](auto& p) { p.p_paddr = 0x100; }); },
     {"segments 0 and 1 overlap", "physical address 0x100"}},
    {"OverlapInMemory", [](Bytes& b) { EditSegment(b, 1, [](auto& p) { p.p_vaddr = 0x200; }); },
     {"segments 0 and 1 overlap", "virtual address 0x200"}},
    {"NoLoadableSegment",
     [](Bytes& b) {
       // Both segments have to change type, as either one left as PT_LOAD would still be loadable.
       EditSegment(b, 0, [](auto& p) { p.p_type = PT_NULL; });
       EditSegment(b, 1, [](auto& p) { p.p_type = PT_NOTE; });
     },
     {"no loadable segment"}},

    // Section mutations.
    {"SymbolTablePastEnd",
     [](Bytes& b) { EditSection(b, SectionOfType(b, SHT_SYMTAB), [](auto& s) { s.sh_offset = 0xFFFFFF00; }); },
     {"section 16", "offset 0xffffff00", "run past the end"}},
    {"DebugSectionPastEnd", [](Bytes& b) { EditSection(b, 8, [](auto& s) { s.sh_size = 0x7FFFFFFF; }); },
     {"section 8", "2147483647 bytes", "run past the end"}},
    {"SymbolEntrySize",
     [](Bytes& b) { EditSection(b, SectionOfType(b, SHT_SYMTAB), [](auto& s) { s.sh_entsize = 8; }); },
     {"symbol table (section 16)", "entry size 8"}},
    {"SymbolNamesNotStrings",
     [](Bytes& b) { EditSection(b, SectionOfType(b, SHT_SYMTAB), [](auto& s) { s.sh_link = 1; }); },
     {"symbol table", "section 1 is not a string table"}},
    {"SymbolNamesNoSection",
     [](Bytes& b) { EditSection(b, SectionOfType(b, SHT_SYMTAB), [](auto& s) { s.sh_link = 999; }); },
     {"symbol table", "section 999 is not a string table"}},
    {"SymbolNameOutsideItsStrings",
     [](Bytes& b) {
       // The string table is found through the symbol table's sh_link instead of by type, because
       // an image can hold several string tables.
       const unsigned symtab = SectionOfType(b, SHT_SYMTAB);
       Elf32_Shdr s;
       std::memcpy(&s, b.data() + Header(b).e_shoff + symtab * sizeof s, sizeof s);
       // Shrinks the table to 8 bytes in its header alone. The names are still in the file, but a
       // symbol whose name starts further in now points outside the table.
       EditSection(b, s.sh_link, [](auto& strings) { strings.sh_size = 8; });
     },
     {"symbol table", "name outside its string table"}},
};

// A shell command whose captured output is standard error: it is joined to the output before
// standard output is sent to /dev/null. The caller quotes the paths in args.
std::string Fwsim(const std::string& args) { return std::string("'" FWSIM "' ") + args + " 2>&1 >/dev/null"; }

// The checks common to a refused file: the status, a single line, the file's name and the reason.
// The path goes between single quotes and so must not contain one.
void ExpectRefused(const std::string& path, const std::vector<const char*>& words) {
  const auto run = simtest::RunCommand(Fwsim("'" + path + "'"));
  EXPECT_EQ(run.status, sim::kExitBadImageOrUsage) << run.out;
  ASSERT_FALSE(run.out.empty());
  // The first newline is also the last character, so there is exactly one line and it is complete.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
  EXPECT_NE(run.out.find(path + ": "), std::string::npos) << "names the file: " << run.out;
  for (const char* word : words) EXPECT_NE(run.out.find(word), std::string::npos) << word << " in: " << run.out;
}

class HostileImageFile : public ::testing::TestWithParam<HostileImage> {};

TEST_P(HostileImageFile, IsRefusedWithTheReason) {
  Bytes bytes = ProductImage();
  // The mutations count on a file of this size: on a shorter one, resize(0x1100) would append
  // zeros instead of cutting.
  ASSERT_GT(bytes.size(), 0x2000u);
  GetParam().make(bytes);
  const std::string path = ::testing::TempDir() + "hostile_" + std::to_string(::getpid()) + "_" + GetParam().name + ".elf";
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before fwsim opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  ExpectRefused(path, GetParam().words);
  // The loader alone refuses the same bytes the same way.
  try {
    // Calls the loader without the program around it. An exception of another type than BadImage
    // is not caught here, and GoogleTest reports it as a failure.
    sim::ElfImage::Parse(bytes, "image");
    ADD_FAILURE() << "Parse accepted it";
  } catch (const sim::BadImage& e) {
    for (const char* word : GetParam().words) EXPECT_NE(std::string(e.what()).find(word), std::string::npos) << word;
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Mutations, HostileImageFile, ::testing::ValuesIn(kHostileImages),
                         [](const auto& test) { return std::string(test.param.name); });

// The counterpart to the table: since the unchanged bytes load, a refusal above comes from the
// mutation. The two segments are the ones the table edits as 0 and 1.
TEST(HostileImageFile, TheUnchangedBytesLoad) {
  const Bytes bytes = ProductImage();
  const sim::ElfImage image = sim::ElfImage::Parse(bytes, "image");
  EXPECT_EQ(image.segments().size(), 2u);
  EXPECT_NE(image.Find("main"), nullptr);
}

// Images without symbols run, with a warning on what the run cannot tell.
struct StrippedImage {
  // Part of the test's name and of the file's name, as in HostileImage.
  const char* name;
  std::function<void(Bytes&)> make;
};
void PrintTo(const StrippedImage& c, std::ostream* os) { *os << c.name; }

class Stripped : public ::testing::TestWithParam<StrippedImage> {};

// Runs the image twice, once for standard error with the trace on and once for standard output, so
// the warnings and the program's own output are checked apart.
TEST_P(Stripped, RunsAndWarnsWhichVerdictItCannotGive) {
  Bytes bytes = ProductImage();
  GetParam().make(bytes);
  const std::string path = ::testing::TempDir() + "stripped_" + std::to_string(::getpid()) + "_" + GetParam().name + ".elf";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  const auto err = simtest::RunCommand(Fwsim("--trace '" + path + "'"));
  // The product image ends with kExitParkedAfterMain when its symbols are there; here the same end
  // is reported with the less specific status.
  EXPECT_EQ(err.status, sim::kExitParkedElsewhere) << "abort's loop cannot be told without its symbol";
  // The warning is matched whole, with the path, up to its newline.
  const std::string warning = "fwsim: warning: " + path + ": no symbols main and abort: \"parked after main "
                              "returned\" cannot be told from \"parked in thread mode\"\n";
  EXPECT_NE(err.out.find(warning), std::string::npos) << err.out;
  EXPECT_NE(err.out.find("no symbols SysCtlClockSet and UARTClockSourceSet: the trace cannot show"), std::string::npos);
  // Here standard error is discarded, so the captured text is the image's output alone and can be
  // compared for equality.
  const auto out = simtest::RunCommand("'" FWSIM "' '" + path + "' 2>/dev/null");
  EXPECT_EQ(out.out, simtest::kExpectedOutput) << "the image itself runs as before";
  std::remove(path.c_str());
}

// Two ways to lose the symbols. One clears the three header fields that describe the sections,
// which is accepted when done together. The other leaves the sections in place but turns the
// symbol table into SHT_PROGBITS, so that no section has the type SHT_SYMTAB.
INSTANTIATE_TEST_SUITE_P(
    Images, Stripped,
    ::testing::Values(
        StrippedImage{"NoSectionHeaders",
                      [](Bytes& b) { EditHeader(b, [](auto& h) { h.e_shoff = h.e_shnum = h.e_shstrndx = 0; }); }},
        StrippedImage{"NoSymbolTable",
                      [](Bytes& b) { EditSection(b, SectionOfType(b, SHT_SYMTAB), [](auto& s) { s.sh_type = SHT_PROGBITS; }); }}),
    [](const auto& test) { return std::string(test.param.name); });

// The counterpart to the two cases above: with its symbols in place, the product image brings no
// warning from the options that were given here.
TEST(Stripped, AFullImageGetsNoWarning) {
  const auto run = simtest::RunCommand(Fwsim("--trace --profile --until main '" FW_IMAGE "'"));
  EXPECT_EQ(run.out.find("warning"), std::string::npos) << run.out;
}

// Images that load but whose run meets what the core cannot execute, and
// command lines that would harm their input: each ends with its status and
// says why. `command` follows fwsim, with {image} the image's copy and
// {link} a hard link to it.
struct HostileRun {
  const char* name;
  // Does nothing in the cases that are about the command line and not about the image.
  std::function<void(Bytes&)> make;  // from the product image's bytes
  // Holds its own redirections, since one case needs standard output to go into the image and the
  // others discard it.
  const char* command;
  int status;
  // A fragment may span several lines, which also checks that those lines follow each other
  // directly.
  std::vector<const char*> words;  // standard error holds each
};
void PrintTo(const HostileRun& c, std::ostream* os) { *os << c.name; }

// The file bytes of flash address `at`, in segment 0 (loaded at 0).
void EditFlashWord(Bytes& b, std::uint32_t at, const std::function<void(std::uint32_t&)>& change) {
  // Segment 0 is loaded at physical address 0, so a flash address is also the distance from the
  // segment's start in the file: address 4 with the segment at offset 0x1000 is byte 0x1004. The
  // ASSERT guards that rule, which fails for another load address.
  Elf32_Phdr code;
  std::memcpy(&code, b.data() + Header(b).e_phoff, sizeof code);
  ASSERT_EQ(code.p_paddr, 0u);
  Edit<std::uint32_t>(b, code.p_offset + at, change);
}
// Sets whole words to all ones, as erased flash reads. The count is to be a multiple of 4: 1024
// erases 256 words, and 1022 would erase as many.
void EraseFlash(Bytes& b, std::uint32_t bytes) {
  for (std::uint32_t at = 0; at < bytes; at += 4) EditFlashWord(b, at, [](std::uint32_t& w) { w = 0xFFFFFFFF; });
}
// Byte offsets into the vector table, where entry n lies at 4 * n: entry 0 is the initial stack
// pointer, 1 the reset vector and 3 the HardFault vector.
constexpr std::uint32_t kResetVector = 4, kHardFaultVector = 12;

// The expected addresses, such as 0x20000424 for _tz, come from the product image's layout and
// change when it is linked differently. In the cases with an output onto the image, the status is
// half of the check: the test also compares the file's bytes afterwards.
const HostileRun kHostileRuns[] = {
    // An erased vector table: sp and every vector 0xFFFFFFFF. The reset
    // vector's pc 0xFFFFFFFE lies in the system region, which never
    // executes: a fault, and the HardFault vector the same: lock-up, before
    // any instruction and with the limit far off.
    {"ErasedVectorTable", [](Bytes& b) { EraseFlash(b, 1024); },
     "--max-instructions 1000 --report --trace {image} 2>&1 >/dev/null", sim::kExitLockedUp,
     {"instruction fetch from an execute-never region at 0xfffffffe\n  enter HardFault at 0xfffffffe\n  instruction "
      "fetch from an execute-never region at 0xfffffffe\n  lockup: in HardFault\n",
      "fwsim: locked up\n", "instructions executed: 0,"}},
    // Only the reset vector erased: the fault is taken by the image's own handler, which parks.
    {"ErasedResetVector", [](Bytes& b) { EditFlashWord(b, kResetVector, [](auto& w) { w = 0xFFFFFFFF; }); },
     "--report --trace {image} 2>&1 >/dev/null", sim::kExitParkedInHandler,
     {"instruction fetch from an execute-never region at 0xfffffffe\n  enter HardFault at FaultISR",
      "fwsim: parked in an exception handler"}},
    // A reset vector with bit 0 clear (INVSTATE on the first instruction)
    // and an erased HardFault vector: lock-up.
    {"EvenResetVectorAndErasedHardFault",
     [](Bytes& b) {
       // Bit 0 of a vector selects the Thumb state, the one state this core has. Clearing it keeps
       // the address and makes the first instruction fault.
       EditFlashWord(b, kResetVector, [](auto& w) { w &= ~1u; });
       // With the HardFault vector erased too, the fault cannot be handled: entering the handler
       // faults again, and that is the lock-up.
       EditFlashWord(b, kHardFaultVector, [](auto& w) { w = 0xFFFFFFFF; });
     },
     "--report --trace {image} 2>&1 >/dev/null", sim::kExitLockedUp,
     {"invalid state", "enter HardFault at 0xfffffffe", "lockup: in HardFault", "instructions executed: 0,"}},

    // Outputs onto the input, by its name, another name, or standard output.
    {"VcdOntoTheImage", [](Bytes&) {}, "--vcd {image} {image} 2>&1 >/dev/null", sim::kExitBadImageOrUsage,
     {"fwsim: --vcd ", " is the image ", "itself: an output never overwrites an input\n"}},
    {"VcdOntoAHardLinkOfTheImage", [](Bytes&) {}, "--vcd {link} {image} 2>&1 >/dev/null", sim::kExitBadImageOrUsage,
     {"link is the image "}},
    {"StandardOutputAppendedToTheImage", [](Bytes&) {}, "{image} 2>&1 >>{image}", sim::kExitBadImageOrUsage,
     {"fwsim: standard output is the image "}},

    // --until a symbol that is no code.
    {"UntilADataObject", [](Bytes&) {}, "--until _tz {image} 2>&1 >/dev/null", sim::kExitBadImageOrUsage,
     {": --until _tz: 0x20000424 is a data object, not code: the core never runs it\n"}},
    {"UntilAnAbsoluteSymbolNeverReached", [](Bytes&) {}, "--until __data_start {image} 2>&1 >/dev/null",
     sim::kExitParkedAfterMain, {"fwsim: --until __data_start was never reached\n"}},
};

class HostileRunOf : public ::testing::TestWithParam<HostileRun> {};

// Writes the image, links it under a second name, runs the command and then checks the status, the
// messages and that the image's bytes have not changed.
TEST_P(HostileRunOf, EndsWithItsStatusAndSaysWhy) {
  Bytes bytes = ProductImage();
  GetParam().make(bytes);
  const std::string path = ::testing::TempDir() + "hostile_run_" + std::to_string(::getpid()) + "_" + GetParam().name + ".elf";
  const std::string link = path + ".link";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  // link() fails when the new name exists, so a link left behind under the same name is removed
  // first.
  std::remove(link.c_str());
  ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
  std::string command = GetParam().command;
  // Puts the quoted paths in place of the placeholders. The search starts over after each
  // replacement, which ends because the paths do not contain a placeholder themselves; an image
  // named twice, as in "--vcd {image} {image}", is replaced twice.
  for (const auto& [name, value] : {std::pair{std::string("{image}"), path}, std::pair{std::string("{link}"), link}})
    for (auto at = command.find(name); at != std::string::npos; at = command.find(name))
      command.replace(at, name.size(), "'" + value + "'");
  const auto run = simtest::RunCommand("'" FWSIM "' " + command);
  EXPECT_EQ(run.status, GetParam().status) << run.out;
  for (const char* word : GetParam().words) EXPECT_NE(run.out.find(word), std::string::npos) << word << " in:\n" << run.out;
  // Reads the file back after the run. The hard link is the same file under another name, so
  // writing through it would show here as well.
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), bytes) << "the image is as it was";
  std::remove(link.c_str());
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Runs, HostileRunOf, ::testing::ValuesIn(kHostileRuns),
                         [](const auto& test) { return std::string(test.param.name); });

// Files that are no regular files, and names that cannot be opened: refused
// with the system's own reason, without waiting and without reading.
class OddFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the six X's in place, which is why it gets dir_.data()
    // and not a constant string.
    dir_ = ::testing::TempDir() + "odd_files_XXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr);
  }
  // Runs after a failed test too. rm removes the FIFO and the symbolic link themselves without
  // opening or following them.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

// Opening a FIFO for reading normally blocks until something opens it for writing. Nothing does
// here, so a plain open would hang the test instead of failing it.
TEST_F(OddFile, FifoIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = dir_ + "/image.elf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectRefused(fifo, {"not a regular file but a FIFO"});
}

TEST_F(OddFile, DirectoryAndDevicesAreRefused) {
  ExpectRefused(dir_, {"not a regular file but a directory"});
  ExpectRefused("/dev/null", {"not a regular file but a character device"});
  // Reading this device never reaches an end, so the refusal has to come from the file's type and
  // not from its contents.
  ExpectRefused("/dev/zero", {"not a regular file but a character device"});
}

TEST_F(OddFile, OpenFailuresGiveTheSystemsReason) {
  // The expected text comes from strerror, so the test does not depend on how the C library words
  // the error.
  ExpectRefused(dir_ + "/missing.elf", {"cannot open", std::strerror(ENOENT)});
  const std::string loop = dir_ + "/loop.elf";
  // A symbolic link to itself can never be resolved, which gives ELOOP.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  ExpectRefused(loop, {"cannot open", std::strerror(ELOOP)});
  // A name of 300 characters is above the 255 that Linux allows for one path component.
  ExpectRefused(dir_ + "/" + std::string(300, 'n'), {"cannot open", std::strerror(ENAMETOOLONG)});
  // Uses a regular file as if it were a directory, which gives ENOTDIR.
  ExpectRefused(std::string(FW_IMAGE) + "/inside", {"cannot open", std::strerror(ENOTDIR)});
}

TEST_F(OddFile, FileAboveTheCapIsRefusedWithoutReadingIt) {
  // Sparse: the size is there, the blocks are not.
  const std::string big = dir_ + "/big.elf";
  const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // One byte above the cap is the smallest size to be refused: 64 MiB is 67108864, so the file has
  // 67108865 bytes.
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(sim::kMaxImageFileBytes + 1)), 0);
  close(fd);
  // The file would read as zeros and so has no ELF magic. A message about the size, not the magic,
  // shows that the size is checked first.
  ExpectRefused(big, {"67108865 bytes", "more than the 67108864"});
}

}  // namespace
