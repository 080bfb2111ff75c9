// The decoder's classes over real encodings: one row a class, and the
// encodings that look alike (tbb and tbh beside the exclusive byte and
// halfword forms, hints in both widths, IT with each mask length, b . in
// both widths beside a conditional one, coprocessors that are not the FPU).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/decoder.h"

namespace {

using sim::Hint;
using sim::InstructionFacts;
using Ex = InstructionFacts::Exclusive;

struct Row {
  std::vector<std::uint16_t> halfwords;
  std::string text;
  InstructionFacts facts;
};

const std::vector<Row> kRows = {
    {{0x4608}, "mov r0, r1", {.size = 2, .known = true}},
    {{0xF8D1, 0x0004}, "ldr.w r0, [r1, #4]", {.size = 4, .known = true}},
    // IT: each mask length, an else, and the always condition.
    {{0xBF08}, "it eq", {.size = 2, .known = true, .it_length = 1, .it_state = 0x08}},
    {{0xBF04}, "itt eq", {.size = 2, .known = true, .it_length = 2, .it_state = 0x04}},
    {{0xBF02}, "ittt eq", {.size = 2, .known = true, .it_length = 3, .it_state = 0x02}},
    {{0xBF1F}, "itttt ne", {.size = 2, .known = true, .it_length = 4, .it_state = 0x1F}},
    {{0xBF14}, "ite ne", {.size = 2, .known = true, .it_length = 2, .it_state = 0x14}},
    {{0xBFE8}, "it al", {.size = 2, .known = true, .it_length = 1, .it_state = 0xE8}},
    // Hints, 16-bit and 32-bit, and two that are none of the three.
    {{0xBF30}, "wfi", {.size = 2, .known = true, .hint = Hint::Wfi}},
    {{0xF3AF, 0x8003}, "wfi.w", {.size = 4, .known = true, .hint = Hint::Wfi}},
    {{0xBF20}, "wfe", {.size = 2, .known = true, .hint = Hint::Wfe}},
    {{0xF3AF, 0x8002}, "wfe.w", {.size = 4, .known = true, .hint = Hint::Wfe}},
    {{0xBF40}, "sev", {.size = 2, .known = true, .hint = Hint::Sev}},
    {{0xF3AF, 0x8004}, "sev.w", {.size = 4, .known = true, .hint = Hint::Sev}},
    {{0xBF10}, "yield", {.size = 2, .known = true}},
    {{0xF3AF, 0x8000}, "nop.w", {.size = 4, .known = true}},
    // Calls, and a branch that does not link.
    {{0xF000, 0xF800}, "bl", {.size = 4, .known = true, .call = true}},
    {{0x4798}, "blx r3", {.size = 2, .known = true, .call = true}},
    {{0x4770}, "bx lr", {.size = 2, .known = true}},
    // Branches to self: both widths; a conditional one and one elsewhere are not.
    {{0xE7FE}, "b .", {.size = 2, .known = true, .branch_to_self = true}},
    {{0xF7FF, 0xBFFE}, "b.w .", {.size = 4, .known = true, .branch_to_self = true}},
    {{0xD0FE}, "beq .", {.size = 2, .known = true}},
    {{0xE7FD}, "b .-2", {.size = 2, .known = true}},
    // Coprocessors: FP in single and double precision, a transfer, a push; two that are not the FPU.
    {{0xEE30, 0x0A20}, "vadd.f32 s0, s0, s1", {.size = 4, .known = true, .coprocessor = 10, .fp = true}},
    {{0xEE20, 0x0B01}, "vmul.f64 d0, d0, d1", {.size = 4, .known = true, .coprocessor = 11, .fp = true}},
    {{0xEE00, 0x0A10}, "vmov s0, r0", {.size = 4, .known = true, .coprocessor = 10, .fp = true}},
    {{0xED2D, 0x8B02}, "vpush {d8}", {.size = 4, .known = true, .coprocessor = 11, .fp = true}},
    {{0xEE01, 0x0F10}, "mcr p15, 0, r0, c1, c0, 0", {.size = 4, .known = true, .coprocessor = 15}},
    {{0xED90, 0x1E00}, "ldc p14, c1, [r0]", {.size = 4, .known = true, .coprocessor = 14}},
    {{0xFD90, 0x0A00}, "ldc2 p10, c0, [r0]", {.size = 4, .known = true, .coprocessor = 10}},
    // Special registers written, and one only read.
    {{0xB672}, "cpsid i", {.size = 2, .known = true, .writes_special = true}},
    {{0xB661}, "cpsie f", {.size = 2, .known = true, .writes_special = true}},
    {{0xF380, 0x8810}, "msr primask, r0", {.size = 4, .known = true, .writes_special = true}},
    {{0xF381, 0x8811}, "msr basepri, r1", {.size = 4, .known = true, .writes_special = true}},
    {{0xF380, 0x8813}, "msr faultmask, r0", {.size = 4, .known = true, .writes_special = true}},
    {{0xF380, 0x8814}, "msr control, r0", {.size = 4, .known = true, .writes_special = true}},
    {{0xF380, 0x8808}, "msr msp, r0", {.size = 4, .known = true, .writes_special = true}},
    {{0xF3EF, 0x8010}, "mrs r0, primask", {.size = 4, .known = true}},
    // Divisions.
    {{0xFB91, 0xF0F2}, "sdiv r0, r1, r2", {.size = 4, .known = true, .divisor = 2}},
    {{0xFBB4, 0xF3F5}, "udiv r3, r4, r5", {.size = 4, .known = true, .divisor = 5}},
    // Accesses that must be word-aligned, and their SP and PC based forms, which are not checked.
    {{0xE9D0, 0x2300}, "ldrd r2, r3, [r0]", {.size = 4, .known = true, .word_aligned_base = 0}},
    {{0xE9C4, 0x0102}, "strd r0, r1, [r4, #8]", {.size = 4, .known = true, .word_aligned_base = 4}},
    {{0xE9CD, 0x0100}, "strd r0, r1, [sp]", {.size = 4, .known = true}},
    {{0xE95F, 0x2300}, "ldrd r2, r3, [pc, #-0]", {.size = 4, .known = true}},
    {{0xC903}, "ldm r1, {r0, r1}", {.size = 2, .known = true, .word_aligned_base = 1}},
    {{0xC103}, "stm r1!, {r0, r1}", {.size = 2, .known = true, .word_aligned_base = 1}},
    {{0xE894, 0x0006}, "ldm.w r4, {r1, r2}", {.size = 4, .known = true, .word_aligned_base = 4}},
    {{0xE900, 0x0006}, "stmdb r0, {r1, r2}", {.size = 4, .known = true, .word_aligned_base = 0}},
    {{0xB510}, "push {r4, lr}", {.size = 2, .known = true}},
    // Exclusives, and the table branches that share their first halfword.
    {{0xE850, 0x1F00}, "ldrex r1, [r0]",
     {.size = 4, .known = true, .word_aligned_base = 0, .exclusive = Ex::Load}},
    {{0xE840, 0x1200}, "strex r2, r1, [r0]",
     {.size = 4, .known = true, .word_aligned_base = 0, .exclusive = Ex::Store, .exclusive_status = 2}},
    {{0xE8D0, 0x0F5F}, "ldrexh r0, [r0]", {.size = 4, .known = true, .halfword_aligned_base = 0, .exclusive = Ex::Load}},
    {{0xE8C4, 0x1F52}, "strexh r2, r1, [r4]",
     {.size = 4, .known = true, .halfword_aligned_base = 4, .exclusive = Ex::Store, .exclusive_status = 2}},
    {{0xE8C0, 0x1F43}, "strexb r3, r1, [r0]", {.size = 4, .known = true, .exclusive = Ex::Store, .exclusive_status = 3}},
    {{0xE8D0, 0xF001}, "tbb [r0, r1]", {.size = 4, .known = true}},
    {{0xE8D0, 0xF011}, "tbh [r0, r1, lsl #1]", {.size = 4, .known = true}},
    // No instruction of the core: sized by their first halfword.
    {{0xDE00}, "udf #0", {.size = 2, .known = true}},
    {{0xB650}, "setend le (not in ARMv7-M)", {.size = 2}},
    {{0xFFFF, 0xFFFF}, "undefined 32-bit", {.size = 4}},
    {{0xEF00, 0x0800}, "vadd.i8 d0, d0, d0 (Advanced SIMD)", {.size = 4}},
    {{0xEEB6, 0x0A40}, "vrintr.f32 s0, s0 (ARMv8)", {.size = 4}},
    {{0xF000}, "the first half of a bl, alone", {.size = 4}},
};

std::string Describe(const InstructionFacts& f) {
  return "size " + std::to_string(f.size) + " known " + std::to_string(f.known) + " it " +
         std::to_string(f.it_length) + "/" + std::to_string(f.it_state) + " hint " +
         std::to_string(static_cast<int>(f.hint)) + " call " + std::to_string(f.call) + " self " +
         std::to_string(f.branch_to_self) + " cp " + std::to_string(f.coprocessor) + " fp " + std::to_string(f.fp) + " special " +
         std::to_string(f.writes_special) + " divisor " + std::to_string(f.divisor) + " aligned " +
         std::to_string(f.word_aligned_base) + "/" + std::to_string(f.halfword_aligned_base) + " exclusive " + std::to_string(static_cast<int>(f.exclusive)) + "/" +
         std::to_string(f.exclusive_status);
}

InstructionFacts DecodeRow(const sim::Decoder& decoder, const Row& row) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t h : row.halfwords) {
    bytes.push_back(static_cast<std::uint8_t>(h));
    bytes.push_back(static_cast<std::uint8_t>(h >> 8));
  }
  return decoder.Decode(0x1000, bytes.data(), bytes.size()).facts;
}

TEST(InstructionFacts, EachClassFromItsEncoding) {
  const sim::Decoder decoder;
  for (const Row& row : kRows) {
    const InstructionFacts f = DecodeRow(decoder, row);
    EXPECT_EQ(f, row.facts) << row.text << ": " << Describe(f) << ", expected " << Describe(row.facts);
  }
}

TEST(InstructionFacts, AnInstructionDecodesAsAloneRightAfterAnIt) {
  const sim::Decoder decoder;
  for (const Row& it : kRows) {
    if (it.facts.it_length == 0) continue;
    for (const Row& row : kRows) {
      DecodeRow(decoder, it);
      const InstructionFacts f = DecodeRow(decoder, row);
      EXPECT_EQ(f, row.facts) << row.text << " after " << it.text << ": " << Describe(f);
    }
  }
}

}  // namespace
