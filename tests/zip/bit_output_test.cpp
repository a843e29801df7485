// Bit output: packing order, the two-byte writes, alignment, stored-block framing, the bound on
// the buffer, and a refused hand-over.
#include "zip/deflate/bit_output.h"

#include <algorithm>

#include "encoder_fixture.h"

using BitOutput = EncoderFixture;

TEST_F(BitOutput, PacksFieldsFromTheLeastSignificantBit) {
  // Fields are packed from the least significant bit: 1, then 0, then 11 in bits 2 and 3 give
  // 0b1101 = 0x0D. Align pads the rest of the byte.
  out_bits(e(), 1, 1);
  out_bits(e(), 0, 1);
  out_bits(e(), 3, 2);
  out_align(e());
  EXPECT_EQ(out_, (Bytes{0x0D}));
  EXPECT_EQ(e().bits_emitted, 8u);
}

TEST_F(BitOutput, SixteenPendingBitsWaitAndTheNextFieldWritesTwoBytes) {
  // 13 ones plus 101 above them fill exactly 16 pending bits (0xBFFF), and nothing is written yet.
  // Only the next field flushes them as FF then BF, leaving 1 bit pending.
  out_bits(e(), 0x1FFF, 13);
  out_bits(e(), 0x5, 3);
  EXPECT_EQ(e().fill, 0u);
  EXPECT_EQ(e().pending_count, 16);
  out_bits(e(), 1, 1);
  EXPECT_EQ(e().fill, 2u);
  EXPECT_EQ(e().pending_count, 1);
  out_align(e());
  EXPECT_EQ(out_, (Bytes{0xFF, 0xBF, 0x01}));
}

TEST_F(BitOutput, AlignWritesWhatIsPendingAndAlwaysHandsOver) {
  struct Row {
    int pending;
    std::size_t bytes;
  };
  // Align writes ceil(pending/8) bytes: 0 bits give 0 bytes, 1 and 8 give 1, 9 and 16 give 2.
  for (const Row row : {Row{0, 0}, Row{1, 1}, Row{8, 1}, Row{9, 2}, Row{16, 2}}) {
    SCOPED_TRACE(row.pending);
    out_.clear();
    e().fill = 0;
    e().bits_emitted = 0;
    for (int i = 0; i < row.pending; ++i) {
      out_bits(e(), 1, 1);
    }
    out_align(e());
    EXPECT_EQ(out_.size(), row.bytes);
    EXPECT_EQ(e().fill, 0u);
    EXPECT_EQ(e().pending_count, 0);
    EXPECT_EQ(e().bits_emitted % 8, 0u);
  }
}

TEST_F(BitOutput, StoredBlockFraming) {
  const unsigned char data[5] = {'h', 'e', 'l', 'l', 'o'};
  // Three header bits first. out_stored pads the 5 remaining bits, writes LEN 5 and its complement
  // FA FF, then the data. That adds 5 + 32 + 40 bits.
  out_bits(e(), 1, 3);
  const std::uint32_t before = e().bits_emitted;
  out_stored(e(), data, 5);
  EXPECT_EQ(out_, (Bytes{0x01, 0x05, 0x00, 0xFA, 0xFF, 'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(e().bits_emitted, before + 5 + 32 + 40);
  EXPECT_EQ(e().bits_emitted % 8, 0u);
}

TEST_F(BitOutput, BufferIsHandedOverOnlyWhenFull) {
  // After 16382 byte-sized fields and 7 more bits, fill reaches 16384 with no hand-over. The
  // buffer goes out, all 16384 bytes, only when the next two-byte write finds it full.
  for (int i = 0; i < 8191; ++i) {
    out_bits(e(), 0xAB, 8);
    out_bits(e(), 0xCD, 8);
  }
  out_bits(e(), 0x7F, 7);
  EXPECT_EQ(e().fill, 16382u);
  out_bits(e(), 0xFF, 8);
  out_bits(e(), 0x3, 2);
  EXPECT_EQ(e().fill, 16384u);
  EXPECT_TRUE(handovers_.empty());
  out_bits(e(), 0x7FFF, 15);
  out_bits(e(), 1, 1);
  EXPECT_EQ(handovers_, (std::vector<std::uint32_t>{16384}));
  EXPECT_EQ(e().fill, 2u);
}

TEST_F(BitOutput, RefusedHandOverDropsTheBufferAndMarksTheEntry) {
  refuse_output_ = true;
  // 40000 fields of 15 bits make 75000 bytes, more than a buffer, so a hand-over is attempted and
  // refused. Fill still never exceeds the buffer size.
  for (int i = 0; i < 40000; ++i) {
    out_bits(e(), 0x1234, 15);
  }
  out_align(e());
  EXPECT_TRUE(e().output_failed);
  EXPECT_NE(e().message, nullptr);
  EXPECT_LE(e().fill, kDeflateBufferSize);
}

TEST_F(BitOutput, InvalidWidthIsRecorded) {
  // A width of 0 records this error message.
  out_bits(e(), 0, 0);
  ASSERT_NE(e().message, nullptr);
  EXPECT_STREQ(e().message, "invalid length");
}
