// The trailer that ends every packed file and tells its reader where the packed data lies, how it
// was coded and how to check it: its layout, its one parser and its writer. Freestanding: the
// starter reads it without a C library; the packer and kivano-restore read it through the same code.
#pragma once

#include <stddef.h>
#include <stdint.h>

// A packed file ends in a trailer of 32 bytes, all fields little-endian:
//   0  4  magic "KVX\x02"
//   4  1  method: 1 fast, 9 best (the option that made it)
//   5  1  filter run over the original before coding (filters.h)
//   6  1  the codec's properties (for LZMA the properties byte of lzma_decoder.h)
//   7  1  codec of the stream (PackedCodec); files made before there was a choice hold 0 here,
//         which is LZMA, so they read as they always did
//   8  4  offset of the stream from the file's start
//   12 4  size of the stream; the trailer follows it at once, at the end of the file
//   16 4  size of the original
//   20 4  CRC-32 of the stream
//   24 4  CRC-32 of the original
//   28 4  CRC-32 of bytes 0-27, so a damaged trailer is refused like damaged data
constexpr unsigned kTrailerSize = 32;
constexpr uint8_t kTrailerMagic[4] = {'K', 'V', 'X', 2};

enum TrailerField : unsigned {
  kTrailerMethod = 4,
  kTrailerFilter = 5,
  kTrailerProperties = 6,
  kTrailerCodec = 7,
  kTrailerStreamOffset = 8,
  kTrailerStreamSize = 12,
  kTrailerOriginalSize = 16,
  kTrailerStreamCrc = 20,
  kTrailerOriginalCrc = 24,
  kTrailerCrc = 28,
};

// How the stream is coded. A reader refuses a codec it does not know, as damage.
enum PackedCodec : uint8_t {
  kCodecLzma = 0,  // raw LZMA (lzma_decoder.h): -9, and -1 before there was a choice
  kCodecZstd = 1,  // one Zstandard frame (zstd_decoder.h): -1
  kCodecCount,     // one past the last known codec
};

constexpr uint8_t kMethodFast = 1;
constexpr uint8_t kMethodBest = 9;

struct PackedTrailer {
  uint8_t method = 0;
  uint8_t filter = 0;
  uint8_t properties = 0;
  uint8_t codec = kCodecLzma;
  uint32_t stream_offset = 0;
  uint32_t stream_size = 0;
  uint32_t original_size = 0;
  uint32_t stream_crc = 0;
  uint32_t original_crc = 0;
};

inline uint32_t TrailerGet32(const uint8_t* at) {
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// True when the kTrailerSize bytes at `bytes` are a trailer whose magic, own check and fields
// are sound and whose sizes fit a file of `file_size` bytes that it ends; `out` then holds it.
// `out` is left as it was otherwise. The stream and the original are not looked at here.
bool ParseTrailer(const uint8_t* bytes, uint64_t file_size, PackedTrailer& out);

// The kTrailerSize bytes of `trailer`, its own check included.
void WriteTrailer(const PackedTrailer& trailer, uint8_t* bytes);
