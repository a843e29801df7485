// The older packed form that -d still reads: LZ round trips and shrinking, the decoder's checks,
// the checksum, and the form's header and refusals.
#include <gtest/gtest.h>

#include <string>

#include "tools/upx/checksum.h"
#include "tools/upx/lz_codec.h"
#include "tools/upx/packed_image.h"
#include "upx_test_support.h"

namespace {

// These tests build byte inputs from text, zeros, seeded random bytes and a sample ELF. Every
// input must survive an LZ round trip at both levels, and executables and zeros must shrink.
// Malformed streams must be refused, and Crc32 must give the usual check values. The older packed
// form puts a header before the packed stream, holding the method, original size and checksum that
// ReadPackedHeader returns. UnpackImage tells a plain file, NotPacked, from a damaged one and
// returns no bytes for either.
Bytes Text8(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Input {
  const char* name;
  Bytes bytes;
};

// The inputs cover the codec's edges: no bytes at all, fewer bytes than a match needs, a run that
// overlaps its own source, a literal count at a nibble's limit, lengths needing more than one
// varint byte, and a repeat 100000 bytes back.
std::vector<Input> Inputs() {
  return {
      {"empty", {}},
      {"one byte", {0x7F}},
      {"shorter than a match", Text8("abc")},
      {"one match", Text8("abcdabcd")},
      {"overlapping run", Text8("xaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaay")},
      {"15 literals then a run (nibble limit)", Concat(Text8("0123456789abcde"), Zeros(19))},
      {"zeros 64 KiB", Zeros(65536)},
      {"zeros 1 MiB (lengths past one varint byte)", Zeros(1 << 20)},
      {"random 64 KiB", RandomBytes(65536, 1)},
      {"random then the same again, past the fast window",
       Concat(RandomBytes(100000, 2), RandomBytes(100000, 2))},
      {"ELF", SampleElf()},
      {"ELF with a tail of zeros", Concat(SampleElf(), Zeros(4096))},
  };
}

TEST(LzCodec, RoundTripsEveryInputAtBothLevels) {
  for (const Input& input : Inputs()) {
    for (const LzLevel level : {LzLevel::Fast, LzLevel::Best}) {
      SCOPED_TRACE(std::string(input.name) + (level == LzLevel::Fast ? " -1" : " -9"));
      const Bytes stream = LzCompress(input.bytes, level);
      // The output is prefilled with 0xA5 so that a decoder which skips bytes cannot pass by
      // leaving zeros that happen to match.
      Bytes back(input.bytes.size(), 0xA5);
      ASSERT_TRUE(LzDecompress(stream, back));
      EXPECT_EQ(back, input.bytes);
    }
  }
}

TEST(LzCodec, ShrinksExecutablesAndRunsOfZeros) {
  const Bytes elf = SampleElf();
  const Bytes zeros = Zeros(65536);
  const std::size_t fast_elf = LzCompress(elf, LzLevel::Fast).size();
  const std::size_t best_elf = LzCompress(elf, LzLevel::Best).size();
  // Fast must bring the ELF below three quarters of its size, and Best must come out smaller than
  // Fast. 64 KiB of zeros must pack below 655 bytes, one hundredth, at either level.
  EXPECT_LT(fast_elf, elf.size() * 3 / 4);
  EXPECT_LT(best_elf, fast_elf) << "the better search must pay for its time";
  for (const LzLevel level : {LzLevel::Fast, LzLevel::Best})
    EXPECT_LT(LzCompress(zeros, level).size(), zeros.size() / 100);
}

TEST(LzCodec, DecoderRefusesMalformedStreams) {
  // The good stream decodes to 17 bytes, so sizes 16 and 18 are both refused: the output must be
  // exactly the decoded size. The truncated copy drops the last three stream bytes.
  const Bytes good = LzCompress(Text8("abcdabcdabcdabcd!"), LzLevel::Fast);
  Bytes truncated(good.begin(), good.end() - 3);
  struct Case {
    const char* name;
    Bytes stream;
    std::size_t size;
  } cases[] = {
      {"size too small", good, 16},
      {"size too large", good, 18},
      {"truncated", truncated, 17},
      {"literals past the end", {0x30, 'a'}, 3},
      {"distance before the start", {0x10, 'a', 0x01}, 5},
      {"match on empty output", {0x00, 0x00}, 4},
      {"length extension cut off", {0x1F, 'a'}, 40},
      {"varint that never ends", Concat({0x1F, 'a'}, Bytes(12, 0xFF)), 40},
      {"match longer than the size", {0x10, 'a', 0x00}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.size);
    EXPECT_FALSE(LzDecompress(c.stream, out));
  }
  // The stream refused at size 4 decodes at size 5, so that refusal comes from the size alone.
  Bytes out(5);
  EXPECT_TRUE(LzDecompress(Bytes{0x10, 'a', 0x00}, out));
  EXPECT_EQ(out, Text8("aaaaa")) << "the hand-made stream itself is sound";
}

TEST(Checksum, MatchesTheCommonCrc32CheckValues) {
  const struct {
    const char* text;
    std::uint32_t crc;
  } cases[] = {{"", 0x00000000u}, {"a", 0xE8B7BE43u}, {"123456789", 0xCBF43926u},
               {"The quick brown fox jumps over the lazy dog", 0x414FA339u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Crc32(Text8(c.text)), c.crc);
  }
}

TEST(LegacyForm, PacksWithAHeaderAndUnpacksToTheOriginal) {
  const Bytes elf = SampleElf();
  for (const LzLevel level : {LzLevel::Fast, LzLevel::Best}) {
    SCOPED_TRACE(level == LzLevel::Fast ? "-1" : "-9");
    const PackResult packed = PackImage(elf, level);
    ASSERT_EQ(packed.outcome, PackOutcome::Packed);
    EXPECT_LT(packed.image.size(), elf.size());
    EXPECT_TRUE(IsPackedImage(packed.image));
    const auto header = ReadPackedHeader(packed.image);
    ASSERT_TRUE(header.has_value());
    // The method field records the level as its option number: 1 for Fast and 9 for Best.
    EXPECT_EQ(header->method, level == LzLevel::Fast ? 1 : 9);
    EXPECT_EQ(header->original_size, elf.size());
    EXPECT_EQ(header->checksum, Crc32(elf));
    const UnpackResult unpacked = UnpackImage(packed.image);
    ASSERT_EQ(unpacked.outcome, UnpackOutcome::Unpacked);
    EXPECT_EQ(Bytes(unpacked.original.begin(), unpacked.original.end()), elf);
  }
}

// A buffer holding only the magic already counts as packed, so the check looks at the leading
// magic alone. Empty, random and 16-zero inputs all give TooSmall with no image, while 64 zeros
// pack, which brackets the limit.
TEST(LegacyForm, RefusesWhatCannotOrNeedNotBePacked) {
  const Bytes packed = PackImage(SampleElf(), LzLevel::Fast).image;
  const struct {
    const char* name;
    Bytes input;
    PackOutcome outcome;
  } cases[] = {
      {"already packed", packed, PackOutcome::AlreadyPacked},
      {"only the magic", Bytes(std::begin(kPackedMagic), std::end(kPackedMagic)), PackOutcome::AlreadyPacked},
      {"empty", {}, PackOutcome::TooSmall},
      {"random", RandomBytes(4096, 3), PackOutcome::TooSmall},
      {"too short to pay for the header", Zeros(16), PackOutcome::TooSmall},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PackResult result = PackImage(c.input, LzLevel::Best);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_TRUE(result.image.empty());
  }
  EXPECT_EQ(PackImage(Zeros(64), LzLevel::Fast).outcome, PackOutcome::Packed) << "the boundary's other side";
}

TEST(LegacyForm, UnpackingTellsPlainFilesFromDamagedOnes) {
  const Bytes elf = SampleElf();
  const Bytes packed = PackImage(elf, LzLevel::Best).image;
  // Each call copies the packed image with one byte replaced, so each row damages a single spot.
  const auto changed = [&packed](std::size_t at, std::uint8_t value) {
    Bytes b = packed;
    b[at] = value;
    return b;
  };
  // The rows pin down what the unpacker checks. Offset 3 belongs to the magic, 4 to the version, 5
  // to the method, 6 to a field that must be zero, 8 to the size and 12 to the checksum, and the
  // stream follows kPackedHeaderSize. A wrong magic means NotPacked, and any later fault means
  // Damaged.
  const struct {
    const char* name;
    Bytes input;
    UnpackOutcome outcome;
  } cases[] = {
      {"plain ELF", elf, UnpackOutcome::NotPacked},
      {"empty", {}, UnpackOutcome::NotPacked},
      {"magic one letter off", changed(3, 'X'), UnpackOutcome::NotPacked},
      {"header cut short", Bytes(packed.begin(), packed.begin() + 10), UnpackOutcome::Damaged},
      {"other version", changed(4, 2), UnpackOutcome::Damaged},
      {"unknown method", changed(5, 5), UnpackOutcome::Damaged},
      {"zero field set", changed(6, 1), UnpackOutcome::Damaged},
      {"size off by one", changed(8, static_cast<std::uint8_t>(packed[8] + 1)), UnpackOutcome::Damaged},
      {"checksum off", changed(12, static_cast<std::uint8_t>(packed[12] ^ 1)), UnpackOutcome::Damaged},
      {"stream cut short", Bytes(packed.begin(), packed.end() - 1), UnpackOutcome::Damaged},
      {"a literal changed", changed(kPackedHeaderSize + 1, static_cast<std::uint8_t>(packed[kPackedHeaderSize + 1] ^ 0x40)),
       UnpackOutcome::Damaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UnpackResult result = UnpackImage(c.input);
    EXPECT_EQ(result.outcome, c.outcome);
    // No outcome other than Unpacked yields bytes.
    EXPECT_TRUE(result.original.empty());
  }
}

}  // namespace
