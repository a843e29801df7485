// Tree construction: fixed codes, the length limit, dummy symbols for near-empty trees, ties,
// and complete codes under skewed frequencies.
#include "zip/deflate/trees.h"

#include "encoder_fixture.h"

namespace {

// Kraft sum of the lengths, scaled so that a complete code gives exactly 1 << 15.
std::uint32_t KraftSum(const TreeEntry* tree, int symbols) {
  // A used symbol of length dl adds 2^(15-dl), and unused ones (dl 0) add nothing; for example,
  // two symbols of length 1 give 16384 + 16384 = 32768.
  std::uint32_t sum = 0;
  for (int n = 0; n < symbols; ++n) {
    if (tree[n].dl != 0) sum += 1u << (15 - tree[n].dl);
  }
  return sum;
}

}  // namespace

using Trees = EncoderFixture;

TEST_F(Trees, FixedLiteralCodes) {
  struct Row {
    int symbol;
    std::uint32_t code;  // most significant bit first
    int length;
  };
  // Each row is the first or last symbol of one fixed literal range: 0–143 take 8 bits, 144–255
  // take 9, 256–279 take 7 and 280–287 take 8.
  const Row rows[] = {{0, 0b00110000, 8}, {143, 0b10111111, 8}, {144, 0b110010000, 9},
                      {255, 0b111111111, 9}, {256, 0b0000000, 7}, {279, 0b0010111, 7},
                      {280, 0b11000000, 8}, {287, 0b11000111, 8}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.symbol);
    EXPECT_EQ(e().fixed_lit[row.symbol].dl, row.length);
    // fc holds the code bit-reversed, so reversing it over its length gives the
    // most-significant-first code in the table.
    EXPECT_EQ(ReverseBits(e().fixed_lit[row.symbol].fc, row.length), row.code);
  }
  EXPECT_EQ(e().fixed_dist[1].dl, 5);
  // Every fixed distance code is 5 bits long and equals its symbol, so code 6 reverses back to 6.
  EXPECT_EQ(ReverseBits(e().fixed_dist[6].fc, 5), 6u);
  EXPECT_EQ(e().message, nullptr);
}

TEST_F(Trees, FibonacciFrequenciesAreLimitedToFifteenBits) {
  std::uint32_t a = 1, b = 1;
  for (int n = 0; n < kLitCodes; ++n) e().lit_tree[n].fc = 0;
  // Fibonacci frequencies 1, 1, 2, 3, 5, … would place symbols 0 and 1 at depth 19 in an unlimited
  // tree, so the 15-bit limit has to act.
  for (int n = 0; n < 20; ++n) {
    e().lit_tree[n].fc = static_cast<std::uint16_t>(a);
    const std::uint32_t next = a + b;
    a = b;
    b = next;
  }
  ct_make_tree(e(), e().lit_spec);
  for (int n = 0; n < 20; ++n) {
    SCOPED_TRACE(n);
    // The eight rarest symbols share length 15, and the lengths fall by one from symbol 8 (12) to
    // symbol 19 (1).
    EXPECT_EQ(e().lit_tree[n].dl, n < 8 ? 15 : 12 - (n - 8));
  }
  EXPECT_EQ(e().lit_spec.largest, 19);
  // The eight length-15 symbols add 8, and lengths 12 down to 1 add 8 + 16 + … + 16384 = 32760,
  // for a total of 32768.
  EXPECT_EQ(KraftSum(e().lit_tree, 20), 1u << 15);
  EXPECT_EQ(e().message, nullptr);
}

TEST_F(Trees, CodeLengthTreeStaysWithinSevenBits) {
  std::uint32_t a = 1, b = 1;
  for (int n = 0; n < kBitLengthCodes; ++n) {
    e().bl_tree[n].fc = static_cast<std::uint16_t>(a);
    const std::uint32_t next = a + b;
    a = b;
    b = next;
  }
  ct_make_tree(e(), e().bl_spec);
  for (int n = 0; n < kBitLengthCodes; ++n) {
    SCOPED_TRACE(n);
    EXPECT_GE(e().bl_tree[n].dl, 1);
    EXPECT_LE(e().bl_tree[n].dl, 7);
  }
  // Kraft equality shows that the limited code is still complete, with no code value left unused.
  EXPECT_EQ(KraftSum(e().bl_tree, kBitLengthCodes), 1u << 15);
}

TEST_F(Trees, NearlyEmptyTreesGetDummySymbolsThatCostNothing) {
  struct Row {
    int used;  // -1: none
    int first, second;
  };
  // If no symbol at or above 2 is used, the symbols after the highest used one are added as
  // dummies; otherwise symbol 0 is paired with the used one.
  for (const Row row : {Row{-1, 0, 1}, Row{0, 0, 1}, Row{1, 1, 2}, Row{5, 0, 5}, Row{29, 0, 29}}) {
    SCOPED_TRACE(row.used);
    for (int n = 0; n < kDistCodes; ++n) e().dist_tree[n].fc = 0;
    if (row.used >= 0) e().dist_tree[row.used].fc = 7;
    e().optimal_cost = 0;
    e().fixed_cost = 0;
    ct_make_tree(e(), e().dist_spec);
    for (int n = 0; n < kDistCodes; ++n) {
      EXPECT_EQ(e().dist_tree[n].dl, n == row.first || n == row.second ? 1 : 0) << n;
    }
    const std::uint32_t extra = row.used >= 0 ? kDistanceExtraBits[row.used] : 0;
    const std::uint32_t f = row.used >= 0 ? 7 : 0;
    // The dummies have frequency 0, so only the used symbol costs anything; for example, symbol 5
    // with 1 extra bit gives 7 × (1 + 1) = 14.
    EXPECT_EQ(e().optimal_cost, f * (1 + extra));
    // The fixed cost uses the 5-bit fixed code instead; for example, symbol 29 with 13 extra bits
    // gives 7 × 18 = 126.
    EXPECT_EQ(e().fixed_cost, f * (5 + extra));
  }
}

TEST_F(Trees, EqualFrequenciesPreferTheShallowerSubtree) {
  // After 0 and 1 merge into a node of frequency 2, symbols 2 and 3 (also 2, but leaves) must
  // be taken before that node; otherwise the lengths would come out 3, 3, 2, 1.
  for (int n = 0; n < kDistCodes; ++n) e().dist_tree[n].fc = 0;
  const std::uint16_t frequencies[4] = {1, 1, 2, 2};
  for (int n = 0; n < 4; ++n) e().dist_tree[n].fc = frequencies[n];
  ct_make_tree(e(), e().dist_spec);
  for (int n = 0; n < 4; ++n) {
    EXPECT_EQ(e().dist_tree[n].dl, 2) << n;
  }
}
