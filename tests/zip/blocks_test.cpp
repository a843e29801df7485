// Blocks: run-length coding of code lengths, the block types chosen, block boundaries, and the
// stream-level consequences (the empty entry, stored framing, symbol 285, two-code distance
// trees), read back with the independent tracer.
#include "zip/deflate/blocks.h"

#include <map>
#include <string>

#include "deflate_trace.h"
#include "encoder_fixture.h"

namespace {

// Cost of n tokens under the fixed code: 3 header bits and the 7-bit end-of-block. Literal/length
// symbols take 8, 9, 7 or 8 bits by range, plus length extra bits. Each match adds a 5-bit
// distance code and that code's extra bits.
std::uint32_t FixedBits(const std::vector<TraceToken>& tokens, std::size_t first, std::size_t n) {
  static const int kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  std::uint32_t bits = 3 + 7;  // header and end of block
  for (std::size_t i = first; i < first + n; ++i) {
    const TraceToken& t = tokens[i];
    const int s = t.symbol;
    bits += s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    if (t.length != 0) {
      bits += static_cast<std::uint32_t>(kLengthExtra[s - 257]) + 5;
      const int d = t.distance - 1;
      // Base distance of code c, minus one: c itself for c < 4, else (2 + low bit of c) shifted by
      // (c-2)/2. Code 4 gives 4 (base 5) and code 5 gives 6 (base 7).
      auto base_minus_one = [](int c) { return c < 4 ? c : (2 + (c & 1)) << ((c - 2) / 2); };
      int code = 0;
      while (code < 29 && base_minus_one(code + 1) <= d) ++code;
      bits += code < 4 ? 0u : static_cast<std::uint32_t>((code - 2) / 2);
    }
  }
  return bits;
}

}  // namespace

using CodeLengthRuns = EncoderFixture;

TEST_F(CodeLengthRuns, RunsAreCountedAsTheWalkPrescribes) {
  struct Row {
    const char* what;
    std::vector<int> lengths;
    std::map<int, int> counts;  // code-length code -> times used
  };
  auto repeat = [](int value, int n, std::vector<int> tail = {}) {
    std::vector<int> v(static_cast<std::size_t>(n), value);
    v.insert(v.end(), tail.begin(), tail.end());
    return v;
  };
  // Code 16 repeats the previous length 3 to 6 times. Codes 17 and 18 send zero runs of 3–10 and
  // 11–138. Ten 5s are one 5, then 16 for 6 and 16 for 3. Nine leave 2, sent as two more 5s. 139
  // zeros are 18 for 138 plus a literal 0, and 141 are 18 plus 17 for 3. The trailing 3 ends each
  // zero run.
  const Row rows[] = {
      {"ten equal lengths", repeat(5, 10), {{5, 1}, {16, 2}}},
      {"nine equal lengths", repeat(5, 9), {{5, 3}, {16, 1}}},
      {"seven equal lengths", repeat(5, 7), {{5, 1}, {16, 1}}},
      {"three equal lengths", repeat(5, 3), {{5, 3}}},
      {"2 zeros", repeat(0, 2, {3}), {{0, 2}, {3, 1}}},
      {"3 zeros", repeat(0, 3, {3}), {{17, 1}, {3, 1}}},
      {"10 zeros", repeat(0, 10, {3}), {{17, 1}, {3, 1}}},
      {"11 zeros", repeat(0, 11, {3}), {{18, 1}, {3, 1}}},
      {"138 zeros", repeat(0, 138, {3}), {{18, 1}, {3, 1}}},
      {"139 zeros", repeat(0, 139, {3}), {{18, 1}, {0, 1}, {3, 1}}},
      {"141 zeros", repeat(0, 141, {3}), {{18, 1}, {17, 1}, {3, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // bl_tree frequencies accumulate across calls, so they are cleared before each row.
    for (int n = 0; n < kBitLengthCodes; ++n) e().bl_tree[n].fc = 0;
    for (std::size_t n = 0; n < row.lengths.size(); ++n) {
      e().lit_tree[n].dl = static_cast<std::uint16_t>(row.lengths[n]);
    }
    // The last argument is the highest code index, one less than the number of lengths.
    ct_count_lengths(e(), e().lit_tree, static_cast<int>(row.lengths.size()) - 1);
    std::map<int, int> counts;
    for (int n = 0; n < kBitLengthCodes; ++n) {
      if (e().bl_tree[n].fc != 0) counts[n] = e().bl_tree[n].fc;
    }
    EXPECT_EQ(counts, row.counts);
  }
}

TEST(Blocks, EmptyEntryIsOneFixedBlockOfTwoBytes) {
  const DeflateRun run = DeflateBuffer({});
  // 0x03 is BFINAL 1 and block type 01 (fixed). The seven zero bits of end-of-block spill into a
  // second byte, 10 bits in all.
  EXPECT_EQ(run.stream, (Bytes{0x03, 0x00}));
  EXPECT_EQ(run.compressed_size, 2u);
  EXPECT_EQ(run.result, kDeflateOk);
  EXPECT_EQ(run.flags, 2);
}

TEST(Blocks, IncompressibleInputInTheWindowIsStoredIn32767ByteBlocks) {
  // No 3-byte sequence repeats, so no match exists and every block is stored.
  const Bytes input = MatchFreeBytes(40000, 3);
  const DeflateRun run = DeflateBuffer(input);
  const Trace trace = TraceDeflate(run.stream);
  ASSERT_TRUE(trace.ok);
  ASSERT_EQ(trace.blocks.size(), 2u);
  EXPECT_EQ(trace.blocks[0].type, 0);
  EXPECT_EQ(trace.blocks[0].stored_length, 32767u);
  EXPECT_EQ(trace.blocks[1].type, 0);
  EXPECT_EQ(trace.blocks[1].stored_length, 40000u - 32767u);
  // Each block: the 3-bit header padded to a byte, LEN, NLEN and the data.
  EXPECT_EQ(run.compressed_size, 40000u + 2 * 5);
  // First block header: 0x00 (not final, stored, padded to the byte), then LEN 0x7FFF and NLEN
  // 0x8000, both little-endian.
  EXPECT_EQ(Bytes(run.stream.begin(), run.stream.begin() + 5), (Bytes{0x00, 0xFF, 0x7F, 0x00, 0x80}));
  EXPECT_EQ(trace.output, input);
}

TEST(Blocks, BlocksEndAtTheItemLimitOrEarlyAtMultiplesOf4096) {
  Bytes input = TextBytes(400000, 5);
  const Bytes noise = RandomBytes(100000, 6);
  input.insert(input.begin() + 150000, noise.begin(), noise.end());
  const Trace trace = TraceDeflate(DeflateBuffer(input).stream);
  ASSERT_TRUE(trace.ok);
  ASSERT_GT(trace.blocks.size(), 2u);
  // The last block may end anywhere, so it is skipped. Stored blocks are skipped as well.
  for (std::size_t b = 0; b + 1 < trace.blocks.size(); ++b) {
    SCOPED_TRACE(b);
    const TraceBlock& block = trace.blocks[b];
    const std::size_t items = block.type == 0 ? block.stored_length : block.token_count;
    if (block.type != 0) {
      EXPECT_TRUE(items == 32767 || items % 4096 == 0) << items;
    }
  }
  EXPECT_EQ(trace.output, input);
}

TEST(Blocks, DynamicBlocksAreChosenOnlyWhenStrictlySmallerThanFixed) {
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    Bytes input = TextBytes(50 + seed * 97, seed);
    // Every third seed uses short random data instead of text.
    if (seed % 3 == 0) input = RandomBytes(30 + seed, seed);
    const Trace trace = TraceDeflate(DeflateBuffer(input).stream);
    ASSERT_TRUE(trace.ok);
    for (const TraceBlock& block : trace.blocks) {
      if (block.type != 2) continue;
      // The dynamic size is the block's actual bit span and the fixed size is FixedBits over the
      // same tokens, both rounded up to whole bytes.
      const std::size_t dynamic_bytes = (block.end_bit - block.start_bit + 7) / 8;
      const std::size_t fixed_bytes =
          (FixedBits(trace.tokens, block.first_token, block.token_count) + 7) / 8;
      EXPECT_LT(dynamic_bytes, fixed_bytes);
    }
  }
}

TEST(Blocks, Length258IsSymbol285AndAMatchFreeBlockSendsTwoDistanceCodes) {
  // 5000 equal bytes give mostly maximum-length matches, and each of these must use symbol 285.
  const Trace runs = TraceDeflate(DeflateBuffer(Bytes(5000, 'z')).stream);
  ASSERT_TRUE(runs.ok);
  int long_matches = 0;
  for (const TraceToken& t : runs.tokens) {
    if (t.length == 258) {
      EXPECT_EQ(t.symbol, 285);
      long_matches++;
    }
  }
  EXPECT_GT(long_matches, 10);

  // 16^3 = 4096 bytes in which no 3-byte sequence appears twice, so every token is a literal. The
  // block still sends two distance code lengths of 1.
  const Bytes unique = DeBruijn(16, 3, 'a');
  ASSERT_EQ(unique.size(), 4096u);
  const Trace literals = TraceDeflate(DeflateBuffer(unique).stream);
  ASSERT_TRUE(literals.ok);
  ASSERT_EQ(literals.blocks.size(), 1u);
  EXPECT_EQ(literals.blocks[0].type, 2);
  EXPECT_EQ(literals.blocks[0].hdist, 2);
  EXPECT_EQ(literals.blocks[0].dist_lengths, (std::vector<int>{1, 1}));
  EXPECT_EQ(literals.tokens.size(), unique.size());
}
