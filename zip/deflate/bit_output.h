// Packing of bit fields into bytes, least significant bit first, and their delivery through the
// encoder's output callback; what the fields mean is the block layer's business.
#pragma once

#include <cstdint>

#include "zip/deflate/deflate_encoder.h"

// Hands the buffer to output_fn. A buffer the callback did not take is dropped and the entry is
// marked failed, so the buffer can never overflow behind a broken archive file.
void out_hand_over(DeflateEncoder& e);

// Appends the `width` low bits of `field`; `field` must be below 2 to the power `width`.
inline void out_bits(DeflateEncoder& e, std::uint32_t field, int width) {
  if (width < 1 || width > 15) [[unlikely]] {
    e.message = "invalid length";
  }
  e.pending_bits |= field << e.pending_count;
  e.bits_emitted += static_cast<std::uint32_t>(width);
  e.pending_count += width;
  if (e.pending_count > 16) {
    if (e.fill >= e.capacity - 1) [[unlikely]] {
      out_hand_over(e);
    }
    e.buffer[e.fill] = static_cast<unsigned char>(e.pending_bits);
    e.buffer[e.fill + 1] = static_cast<unsigned char>(e.pending_bits >> 8);
    e.fill += 2;
    e.pending_bits = field >> (width - (e.pending_count - 16));
    e.pending_count -= 16;
  }
}

// Writes out the pending bits padded to a byte and hands the buffer over, always.
void out_align(DeflateEncoder& e);

// Writes a stored block's body (alignment, LEN, NLEN, the bytes) after its 3-bit header; the
// bytes go to output_fn straight from `data`, `size` is at most 65535.
void out_stored(DeflateEncoder& e, const unsigned char* data, std::uint32_t size);
