// Test helpers for the encoder in memory: compress a buffer through deflate_entry with chosen
// read sizes, and inflate a raw stream with zlib as the independent reader.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zip/deflate/deflate_encoder.h"

using Bytes = std::vector<unsigned char>;

struct DeflateRun {
  Bytes stream;
  std::uint32_t result = 0xDEADBEEF;
  std::uint32_t compressed_size = 0xDEADBEEF;
  std::uint16_t flags = 0;
  std::uint32_t output_calls = 0;
  std::uint32_t largest_handover = 0;
};

// Compresses `input` into a raw stream. `read_limit` caps every input_fn answer (0: no cap), to
// mimic short reads. `encoder` may carry a record over from earlier runs.
DeflateRun DeflateBuffer(const Bytes& input, DeflateEncoder** encoder = nullptr,
                         std::uint32_t read_limit = 0, std::uint16_t flags = 0);

// zlib's inflate of a raw deflate stream; nothing when the stream is broken or has trailing bytes.
std::optional<Bytes> Inflate(const Bytes& stream);

Bytes RandomBytes(std::size_t size, std::uint32_t seed);
Bytes TextBytes(std::size_t size, std::uint32_t seed);
// A de Bruijn sequence: every string of `order` letters over `alphabet` letters (from `first`)
// occurs exactly once, so nothing in it longer than order - 1 can be matched.
Bytes DeBruijn(int alphabet, int order, int first);
// Random bytes in which no three-byte string occurs twice: nothing to match, a flat histogram.
Bytes MatchFreeBytes(std::size_t size, std::uint32_t seed);
// Bytes of a real program on this machine (the test executable itself), `size` at most.
Bytes ExecutableBytes(std::size_t size);
