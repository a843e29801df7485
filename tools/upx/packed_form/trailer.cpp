// The packed file's trailer read and written, the one place that knows its bytes.
#include "tools/upx/packed_form/trailer.h"

#include "tools/upx/packed_form/crc32.h"
#include "tools/upx/packed_form/filters.h"

namespace {

// Bit by bit: the trailer's 28 bytes do not earn a table, and the starter counts every byte.
uint32_t TrailerCrc(const uint8_t* bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned i = 0; i < kTrailerCrc; ++i) c = Crc32Step8(c ^ bytes[i]);
  return ~c;
}

void Put32(uint8_t* at, uint32_t value) {
  for (int k = 0; k < 4; ++k) at[k] = static_cast<uint8_t>(value >> (8 * k));
}

}  // namespace

bool ParseTrailer(const uint8_t* bytes, uint64_t file_size, PackedTrailer& out) {
  for (unsigned i = 0; i < sizeof kTrailerMagic; ++i)
    if (bytes[i] != kTrailerMagic[i]) return false;
  if (TrailerCrc(bytes) != TrailerGet32(bytes + kTrailerCrc)) return false;
  PackedTrailer t;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // The struct lies as the bytes do: one copy, where field by field costs the starter 150 bytes.
  static_assert(sizeof t == kTrailerCrc - kTrailerMethod && offsetof(PackedTrailer, stream_offset) == 4 &&
                offsetof(PackedTrailer, original_crc) == kTrailerOriginalCrc - kTrailerMethod);
  __builtin_memcpy(&t, bytes + kTrailerMethod, sizeof t);
#else
  t.method = bytes[kTrailerMethod];
  t.filter = bytes[kTrailerFilter];
  t.properties = bytes[kTrailerProperties];
  t.codec = bytes[kTrailerCodec];
  t.stream_offset = TrailerGet32(bytes + kTrailerStreamOffset);
  t.stream_size = TrailerGet32(bytes + kTrailerStreamSize);
  t.original_size = TrailerGet32(bytes + kTrailerOriginalSize);
  t.stream_crc = TrailerGet32(bytes + kTrailerStreamCrc);
  t.original_crc = TrailerGet32(bytes + kTrailerOriginalCrc);
#endif
  const bool sound = (t.method == kMethodFast || t.method == kMethodBest) && t.filter < kFilterCount &&
                     t.codec < kCodecCount && t.original_size > 0 &&
                     uint64_t{t.stream_offset} + t.stream_size + kTrailerSize == file_size;
  if (!sound) return false;
  out = t;
  return true;
}

void WriteTrailer(const PackedTrailer& trailer, uint8_t* bytes) {
  for (unsigned i = 0; i < sizeof kTrailerMagic; ++i) bytes[i] = kTrailerMagic[i];
  bytes[kTrailerMethod] = trailer.method;
  bytes[kTrailerFilter] = trailer.filter;
  bytes[kTrailerProperties] = trailer.properties;
  bytes[kTrailerCodec] = trailer.codec;
  Put32(bytes + kTrailerStreamOffset, trailer.stream_offset);
  Put32(bytes + kTrailerStreamSize, trailer.stream_size);
  Put32(bytes + kTrailerOriginalSize, trailer.original_size);
  Put32(bytes + kTrailerStreamCrc, trailer.stream_crc);
  Put32(bytes + kTrailerOriginalCrc, trailer.original_crc);
  Put32(bytes + kTrailerCrc, TrailerCrc(bytes));
}
