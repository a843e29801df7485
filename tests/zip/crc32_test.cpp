// CRC-32: the known vectors, piecewise feeding, and agreement with zlib's crc32 at every
// length and alignment around the eight-byte loop.
#include "zip/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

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
