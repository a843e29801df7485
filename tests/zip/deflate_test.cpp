// The whole encoder: round trips through zlib's inflate over a varied corpus, short reads, a
// record reused across entries, the lazy matcher's visible rules, and its two failure paths.
#include "zip/deflate/deflate_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "deflate_trace.h"

namespace {

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace

TEST(Deflate, RoundTripsThroughZlib) {
  struct Row {
    const char* what;
    Bytes input;
  };
  const Row rows[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two bytes", {0x00, 0xFF}},
      {"run of one byte", Bytes(300000, 0x00)},
      {"text", TextBytes(300000, 1)},
      {"random", RandomBytes(300000, 2)},
      {"executable", ExecutableBytes(3 << 20)},
      {"several MB across many slides",
       Concat({TextBytes(1500000, 3), RandomBytes(700000, 4), Bytes(400000, 0xCC),
               ExecutableBytes(2 << 20), TextBytes(500000, 5)})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each row compresses the whole input in one run with a fresh record and no read limit; the
    // empty row checks that zero bytes still give a stream zlib accepts as complete.
    const DeflateRun run = DeflateBuffer(row.input);
    EXPECT_EQ(run.result, kDeflateOk);
    // The size the encoder reports must equal the bytes actually handed to the output, so a byte
    // withheld or sent twice shows up here.
    EXPECT_EQ(run.compressed_size, run.stream.size());
    // Bit value 2 must be set in the returned flag word after every successful entry, whatever the
    // input.
    EXPECT_EQ(run.flags & 2, 2);
    // Inflate gives nothing for a broken stream or one with trailing bytes, so the assert stops
    // the row before an empty optional is dereferenced.
    const auto inflated = Inflate(run.stream);
    ASSERT_TRUE(inflated.has_value());
    EXPECT_TRUE(*inflated == row.input);
  }
}

// The streams of inputs that drive the chain walk through its stops (reach limit, chain limit,
// enough length, slides) are pinned by size and CRC, as the encoder made them before its chain
// records were reorganised: any change to candidates, their order or count shows here.
TEST(Deflate, OutputIsPinnedByteForByte) {
  Bytes four_letters = RandomBytes(300000, 22);
  // Keeping only the low two bits leaves four letters, so every three-byte string recurs
  // constantly and the match chains fill to their limit.
  for (unsigned char& b : four_letters) b = static_cast<unsigned char>('a' + (b & 3));
  const Bytes block = RandomBytes(5000, 25);
  Bytes words;
  const Bytes dictionary = RandomBytes(256, 26);
  // The 256-byte dictionary holds 64 four-byte words and the low six bits of each pick choose one,
  // e.g. pick 0x47 gives 7, the word at bytes 28 to 31.
  for (unsigned char pick : RandomBytes(120000, 27)) {
    words.insert(words.end(), dictionary.begin() + (pick & 63) * 4,
                 dictionary.begin() + (pick & 63) * 4 + 4);
  }
  // Groups that all begin with the same three bytes and differ from the fourth on: long chains
  // in which most candidates match three bytes and no more.
  Bytes alike_three;
  const Bytes picks = RandomBytes(400000, 32);
  // Each group uses three picks, so 150000 output bytes need well under the 400000 picks drawn;
  // the fourth byte takes one of 40 values.
  for (std::size_t at = 0; alike_three.size() < 150000; at += 3) {
    const auto fourth = static_cast<unsigned char>(picks[at] % 40);
    alike_three.insert(alike_three.end(), {0x4B, 0x56, 0x5A, fourth});
    // The tail adds zero to five bytes valued 0 to 3, so the shared three-byte group starts fall
    // at irregular distances from each other.
    for (unsigned tail = picks[at + 1] % 6; tail != 0; --tail) {
      alike_three.push_back(static_cast<unsigned char>((picks[at + 2] >> (tail & 3)) & 3));
    }
  }
  struct Row {
    const char* what;
    Bytes input;
    std::uint32_t size;
    std::uint32_t crc;
  };
  // In the edge-of-reach row the second copy of block starts 32506 bytes after the first and the
  // third 32507 after the second; the last two three-byte pieces start 102 bytes apart.
  const Row rows[] = {
      {"three bytes alike, the fourth differing", alike_three, 46320, 0x9C3109C8},
      {"text across slides", TextBytes(400000, 21), 56471, 0xFB449919},
      {"four letters: chains at their limit", four_letters, 86903, 0x62DCB855},
      {"repeats at the edge of reach",
       Concat({block, RandomBytes(27506, 28), block, RandomBytes(27507, 29), block,
               RandomBytes(4097, 30), Bytes(block.begin(), block.begin() + 3), RandomBytes(99, 31),
               Bytes(block.begin(), block.begin() + 3)}),
       69392, 0x228B7D4B},
      {"runs, random and text", Concat({Bytes(70000, 7), RandomBytes(50000, 23), Bytes(1000, 7),
                                        TextBytes(100000, 24)}),
       66220, 0x3F08FCF5},
      {"words of four bytes", words, 126806, 0xD4F8605A},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const DeflateRun run = DeflateBuffer(row.input);
    // These checks do not inflate, so a stream that differs but is still valid fails here too:
    // size and zlib's crc32 together pin every byte.
    EXPECT_EQ(run.stream.size(), row.size);
    EXPECT_EQ(crc32(0, run.stream.data(), static_cast<uInt>(run.stream.size())), row.crc);
  }
}

TEST(Deflate, ShortReadsStillRoundTrip) {
  const Bytes input = Concat({ExecutableBytes(200000), TextBytes(100000, 9)});
  // Limits run from one byte per input_fn answer up to 40000, so the encoder refills its input at
  // very different points of the same data.
  for (std::uint32_t limit : {1u, 7u, 300u, 4096u, 40000u}) {
    SCOPED_TRACE(limit);
    const DeflateRun run = DeflateBuffer(input, nullptr, limit);
    EXPECT_EQ(run.result, kDeflateOk);
    const auto inflated = Inflate(run.stream);
    ASSERT_TRUE(inflated.has_value());
    EXPECT_TRUE(*inflated == input);
  }
}

TEST(Deflate, ReusedRecordGivesTheSameBytesAsAFreshOne) {
  const Bytes first = Concat({ExecutableBytes(500000), TextBytes(80000, 1)});
  const Bytes second = TextBytes(1000, 2);
  DeflateEncoder* encoder = nullptr;
  // The same record pointer is passed to all three runs, so each run starts from whatever state
  // the previous one left in it.
  const DeflateRun a = DeflateBuffer(first, &encoder);
  const DeflateRun b = DeflateBuffer(second, &encoder);
  const DeflateRun a_again = DeflateBuffer(first, &encoder);
  DestroyDeflateEncoder(encoder);
  // The small second input must come out as from a fresh record, so nothing from the large first
  // run leaks into it; rerunning the first input checks the other direction.
  EXPECT_EQ(b.stream, DeflateBuffer(second).stream);
  EXPECT_EQ(a_again.stream, a.stream);
}

TEST(Deflate, FlagWordGainsTheValueTwoAndKeepsItsOtherBits) {
  // 0x0808 with value 2 added is 0x080A: the call sets its bit and leaves the others as given.
  EXPECT_EQ(DeflateBuffer(Text("abc"), nullptr, 0, 0x0808).flags, 0x080A);
}

TEST(Matcher, ShortInputsAreLiteralsOnly) {
  for (const Bytes& input : {Text("a"), Text("ab"), Text("aa")}) {
    // Inputs of one or two bytes are shorter than the three-byte minimum match, so the trace must
    // hold exactly one literal per byte.
    const Trace trace = TraceDeflate(DeflateBuffer(input).stream);
    ASSERT_TRUE(trace.ok);
    ASSERT_EQ(trace.tokens.size(), input.size());
    for (const TraceToken& t : trace.tokens) EXPECT_EQ(t.length, 0);
  }
}

TEST(Matcher, RunOfOneByteIsTwoLiteralsThenDistanceOneMatches) {
  for (std::size_t run_length : {5u, 6u, 7u, 100u, 260u, 261u, 1000u, 70000u}) {
    SCOPED_TRACE(run_length);
    const Trace trace = TraceDeflate(DeflateBuffer(Bytes(run_length, 'q')).stream);
    ASSERT_TRUE(trace.ok);
    // Even the shortest run, 5 bytes, gives two literals and one length-3 match at distance 1,
    // hence at least three tokens.
    ASSERT_GE(trace.tokens.size(), 3u);
    EXPECT_EQ(trace.tokens[0].length, 0);
    EXPECT_EQ(trace.tokens[1].length, 0);
    // A tail too short for a match (one or two bytes) goes out as literals.
    std::size_t end = trace.tokens.size();
    while (end > 2 && trace.tokens[end - 1].length == 0) --end;
    EXPECT_LE(trace.tokens.size() - end, 2u);
    std::size_t matched = 0;
    for (std::size_t i = 2; i < end; ++i) {
      EXPECT_EQ(trace.tokens[i].distance, 1);
      EXPECT_LE(trace.tokens[i].length, 258);
      matched += trace.tokens[i].length;
    }
    // Matched bytes plus the two leading literals plus the literal tail must cover the run
    // exactly, e.g. a run of 6 is 2 + 4 + 0.
    EXPECT_EQ(matched + 2 + (trace.tokens.size() - end), run_length);
  }
}

TEST(Matcher, ThreeByteMatchFarBackIsSentAsLiterals) {
  Bytes filler;
  // Filler bytes are 0x80 and above, so they never equal the letters; they repeat every 61 bytes
  // and so match only among themselves.
  for (int i = 0; i < 6000; ++i) filler.push_back(static_cast<unsigned char>(0x80 + (i * 7) % 61));
  // "QRS" recurs 3900 bytes later (a match), "XYZ" 5004 bytes later (too far for 3 bytes).
  // Position 0 is never a match source, hence the leading byte.
  Bytes input = Text("_XYZ1");
  // Positions: XYZ at 1, QRS at 101, the second QRS at 4001 (distance 3900) and the second XYZ at
  // 5005 (distance 5004).
  input.insert(input.end(), filler.begin(), filler.begin() + 96);
  input.insert(input.end(), {'Q', 'R', 'S', '2'});
  input.insert(input.end(), filler.begin() + 100, filler.begin() + 3996);
  input.insert(input.end(), {'Q', 'R', 'S', '3'});
  input.insert(input.end(), filler.begin() + 4000, filler.begin() + 5000);
  input.insert(input.end(), {'X', 'Y', 'Z', '4'});
  const Trace trace = TraceDeflate(DeflateBuffer(input).stream);
  ASSERT_TRUE(trace.ok);
  ASSERT_EQ(trace.output, input);
  bool near_match = false;
  int literal_x = 0;
  for (const TraceToken& t : trace.tokens) {
    // No three-byte match farther back than 4096 may be emitted, whichever repeat it comes from.
    EXPECT_FALSE(t.length == 3 && t.distance > 4096) << "distance " << t.distance;
    near_match |= t.length == 3 && t.distance == 3900;
    literal_x += t.length == 0 && t.symbol == 'X';
  }
  EXPECT_TRUE(near_match);
  // Both X bytes must be literals, which shows the 5004-byte repeat was not used at all, not even
  // inside a longer match.
  EXPECT_EQ(literal_x, 2);
}

TEST(Deflate, UnallocatableRecordFailsTheEntryWithoutTouchingAnything) {
  // Every allocation fails from here on, so creating the record cannot succeed.
  SetDeflateAllocator([](std::size_t, std::size_t) -> void* { return nullptr; });
  DeflateEncoder* encoder = nullptr;
  const DeflateRun run = DeflateBuffer(TextBytes(1000, 1), &encoder);
  // The failing allocator is cleared right after the run, before any check, so it is not left
  // installed for the tests that follow.
  SetDeflateAllocator(nullptr);
  EXPECT_EQ(run.result, kDeflateFailed);
  // The record pointer stays null and no output call happens: the failure is reported before
  // anything is written.
  EXPECT_EQ(encoder, nullptr);
  EXPECT_TRUE(run.stream.empty());
  EXPECT_EQ(run.output_calls, 0u);
}
