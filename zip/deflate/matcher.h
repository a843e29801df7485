// The LZ77 layer of the encoder: the sliding window, hash chains and the lazy-evaluation loop
// that turns input into literals and matches. Blocks and bits are the layers below.
#pragma once

#include <cstdint>

#include "zip/deflate/deflate_encoder.h"

// Prepares the matcher for an entry and reads the first input; sets the value 2 in `*flags`.
void lz_start(DeflateEncoder& e, int level, std::uint16_t* flags);
// Slides the window when the position has run into its end and reads more input, until the
// lookahead is enough for a longest match or the input has ended.
void lz_refill(DeflateEncoder& e);
// Longest match along the hash chain from `candidate` that beats the previous length; sets the
// match start whenever it finds a longer one.
std::uint32_t lz_find_match(DeflateEncoder& e, std::uint32_t candidate);
// Runs the whole entry through the lazy loop; gives its compressed size in bytes.
std::uint32_t lz_compress_lazy(DeflateEncoder& e);
