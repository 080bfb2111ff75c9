// Board::Call: the image's functions called one at a time after the
// run-time start, each returning to the board's sentinel.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "sim/rom_model.h"
#include "tests/sim/sim_test_support.h"

namespace {

// A tm record in SRAM, far above the image's stack and data.
constexpr std::uint32_t kRecordAt = 0x20004000;
using Fields = std::array<std::int32_t, 9>;

std::unique_ptr<sim::Board> AtMain() {
  sim::Options o;
  o.until = "main";
  auto board = std::make_unique<sim::Board>(simtest::Image(), o);
  EXPECT_EQ(board->Run().outcome, sim::Outcome::UntilReached);
  return board;
}

sim::FunctionCall MktimeOf(sim::Board& board, const Fields& in) {
  board.engine().Write(kRecordAt, in.data(), sizeof in);
  sim::FunctionCall call;
  call.address = *board.symbols().Address("__mktime32");
  call.args = {kRecordAt, 0, 0, 0};
  call.sp = *board.layout().stack_top;
  return call;
}

Fields RecordOf(sim::Board& board) {
  Fields out{};
  board.engine().Read(kRecordAt, out.data(), sizeof out);
  return out;
}

TEST(BoardCall, MktimeReturnsToTheSentinelWithItsResultAndRecord) {
  auto board = AtMain();
  // 1970-01-01, then 1950-02-28 23:59:60: two calls on one board, nothing reset between.
  const struct {
    Fields in;
    std::uint32_t value;
    Fields out;
  } cases[] = {
      {{0, 0, 0, 1, 0, 70, 3, 9, 1}, 0x83AA7E80, {0, 0, 0, 1, 0, 70, 4, 0, -1}},
      {{60, 59, 23, 28, 1, 50, 0, 0, 0}, 0x5E59A980, {0, 0, 0, 1, 2, 50, 3, 59, -1}},
  };
  for (const auto& c : cases) {
    const sim::CallResult r = board->Call(MktimeOf(*board, c.in));
    EXPECT_TRUE(r.returned) << sim::Describe(r.run.outcome) << " at " << r.run.where;
    EXPECT_EQ(r.run.pc, sim::rom_layout::kReturnSentinel);
    EXPECT_EQ(r.r0, c.value);
    EXPECT_EQ(RecordOf(*board), c.out);
    EXPECT_EQ(board->Registers().sp, *board->layout().stack_top);
  }
}

TEST(BoardCall, ACallIsBoundedByItsOwnInstructionLimit) {
  auto board = AtMain();
  // tm_mday 1000000 walks 32855 months, far more than 1000 instructions.
  sim::FunctionCall call = MktimeOf(*board, {0, 0, 0, 1'000'000, 0, 50, 0, 0, 0});
  call.max_instructions = 1000;
  const std::uint64_t before = board->instructions();
  const sim::CallResult r = board->Call(call);
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.run.outcome, sim::Outcome::LimitReached);
  EXPECT_EQ(board->instructions() - before, 1000u);
}

TEST(BoardCall, AFunctionThatNeverReturnsIsReportedWhereItParked) {
  auto board = AtMain();
  sim::FunctionCall call;
  call.address = *board->symbols().Address("abort");
  call.sp = *board->layout().stack_top;
  const sim::CallResult r = board->Call(call);
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.run.outcome, sim::Outcome::ParkedElsewhere);
  EXPECT_EQ(r.run.symbol, "abort");
}

// Code in SRAM can change between runs: the board decodes it again when its
// bytes are new (with every instruction hooked, the path that looks at each).
TEST(BoardCall, CodeRewrittenInSramIsDecodedAgain) {
  sim::Options o;
  o.until = "main";
  o.every_instruction = true;
  sim::Board board(simtest::Image(), o);
  ASSERT_EQ(board.Run().outcome, sim::Outcome::UntilReached);
  constexpr std::uint32_t kCode = 0x20006010;
  const std::uint16_t returns[] = {0xBF00, 0x4770};  // nop; bx lr
  const std::uint16_t parks[] = {0xE7FE, 0x4770};    // b .; bx lr
  sim::FunctionCall call;
  call.address = kCode;
  call.sp = *board.layout().stack_top;
  call.max_instructions = 1000;
  board.engine().Write(kCode, returns, sizeof returns);
  EXPECT_TRUE(board.Call(call).returned);
  board.engine().Write(kCode, parks, sizeof parks);
  board.engine().ForgetCode(kCode, kCode + sizeof parks);
  const sim::CallResult r = board.Call(call);
  EXPECT_FALSE(r.returned);
  EXPECT_EQ(r.run.outcome, sim::Outcome::ParkedElsewhere);
  EXPECT_EQ(r.run.pc, kCode);
}

TEST(BoardCall, CallsHoldTheRomCallsOfThisCallOnly) {
  auto board = AtMain();
  sim::FunctionCall call;
  call.address = *board->symbols().Address("ConfigureUART");
  call.sp = *board->layout().stack_top;
  ASSERT_TRUE(board->Call(call).returned);
  EXPECT_FALSE(board->calls().empty());
  // UARTwrite of "a\n": the ROM's character put of 'a', CR, LF, and the wire has them.
  const std::uint32_t text = 0x20004100;
  board->engine().Write(text, "a\n", 2);
  call.address = *board->symbols().Address("UARTwrite");
  call.args = {text, 2, 0, 0};
  const sim::CallResult r = board->Call(call);
  ASSERT_TRUE(r.returned);
  EXPECT_EQ(r.r0, 2u);
  ASSERT_EQ(board->calls().size(), 3u);
  for (const trace::Call& c : board->calls()) EXPECT_EQ(c.op, "ROM_UARTCharPut");
  EXPECT_EQ(board->wire0(), "a\r\n");
}

}  // namespace
