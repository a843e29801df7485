// CRC-32: the known vectors, piecewise feeding, agreement with zlib's crc32 at every length and
// alignment around the loops' steps, and both fast ways against the plain one-table loop.
#include "zip/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <random>
#include <string>

#include "deflate_helpers.h"

TEST(Crc32, KnownVectors) {
  struct Row {
    std::string text;
    std::uint32_t crc;
  };
  const Row rows[] = {{"", 0x00000000}, {"123456789", 0xCBF43926}, {"abc", 0x352441C2},
                      {"a", 0xE8B7BE43}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(Crc32Update(0, row.text.data(), row.text.size()), row.crc);
  }
}

TEST(Crc32, PiecesGiveTheSameResultAsOneCall) {
  const Bytes data = RandomBytes(1000, 7);
  const std::uint32_t whole = Crc32Update(0, data.data(), data.size());
  for (std::size_t cut : {0u, 1u, 7u, 8u, 9u, 500u, 999u, 1000u}) {
    SCOPED_TRACE(cut);
    std::uint32_t crc = Crc32Update(0, data.data(), cut);
    crc = Crc32Update(crc, data.data() + cut, data.size() - cut);
    EXPECT_EQ(crc, whole);
  }
}

TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment) {
  const Bytes data = RandomBytes(200, 11);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t length = 0; length + offset <= 80; ++length) {
      SCOPED_TRACE(testing::Message() << "offset " << offset << " length " << length);
      const std::uint32_t expected =
          static_cast<std::uint32_t>(crc32(0, data.data() + offset, static_cast<uInt>(length)));
      ASSERT_EQ(Crc32Update(0, data.data() + offset, length), expected);
    }
  }
}

namespace {

// The plain loop: one table, one byte at a time, straight from the definition.
std::uint32_t PlainCrc(std::uint32_t crc, const unsigned char* p, std::size_t length) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t reg = ~crc;
  while (length-- != 0) reg = table[(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  return ~reg;
}

}  // namespace

// Random lengths (short, around the 16- and 64-byte steps, and long) at random alignments and
// with a random running CRC, for the public entry point and each way on its own.
TEST(Crc32, EveryWayAgreesWithThePlainLoop) {
  const Bytes data = RandomBytes(70000, 23);
  std::mt19937 random(5);
  using Fn = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);
  const std::pair<const char*, Fn> ways[] = {
      {"Crc32Update", Crc32Update}, {"tables", Crc32UpdateTables}, {"clmul", Crc32UpdateClmul}};
  for (int round = 0; round < 3000; ++round) {
    const std::size_t offset = random() % 64;
    const std::size_t limit = round % 3 == 0 ? data.size() - offset : 300;
    const std::size_t length = random() % limit;
    const std::uint32_t before = round % 2 == 0 ? 0 : static_cast<std::uint32_t>(random());
    const std::uint32_t expected = PlainCrc(before, data.data() + offset, length);
    for (const auto& [name, fn] : ways) {
      SCOPED_TRACE(testing::Message() << name << " offset " << offset << " length " << length
                                      << " crc before " << before);
      ASSERT_EQ(fn(before, data.data() + offset, length), expected);
    }
  }
}
