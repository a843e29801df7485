// The out-of-line half of the bit output: handing the buffer over, byte alignment and stored
// block bodies. The hot field append is inline in bit_output.h.
#include "zip/deflate/bit_output.h"

namespace {

const char kOutputFailed[] = "output failed";

void AppendByte(DeflateEncoder& e, std::uint32_t byte) {
  e.buffer[e.fill] = static_cast<unsigned char>(byte);
  e.fill += 1;
}

// LEN and NLEN go out as pairs of bytes; a pair never straddles a hand-over.
void AppendPair(DeflateEncoder& e, std::uint32_t value) {
  if (e.fill >= e.capacity - 1) {
    out_hand_over(e);
  }
  AppendByte(e, value & 0xFF);
  AppendByte(e, (value >> 8) & 0xFF);
}

void Deliver(DeflateEncoder& e, const unsigned char* bytes) {
  e.output_fn(e.owner, bytes, &e.fill);
  if (e.fill != 0) {
    e.message = kOutputFailed;
    e.output_failed = true;
    e.fill = 0;
  }
}

}  // namespace

void out_hand_over(DeflateEncoder& e) { Deliver(e, e.buffer); }

void out_align(DeflateEncoder& e) {
  if (e.pending_count > 8) {
    AppendPair(e, e.pending_bits);
  } else if (e.pending_count > 0) {
    if (e.fill >= e.capacity) {
      out_hand_over(e);
    }
    AppendByte(e, e.pending_bits & 0xFF);
  }
  out_hand_over(e);
  e.pending_bits = 0;
  e.pending_count = 0;
  e.bits_emitted = (e.bits_emitted + 7) & ~std::uint32_t{7};
}

void out_stored(DeflateEncoder& e, const unsigned char* data, std::uint32_t size) {
  out_align(e);
  AppendPair(e, size);
  AppendPair(e, ~size & 0xFFFF);
  e.bits_emitted += 32;
  out_hand_over(e);
  e.fill = size;
  Deliver(e, data);
  e.bits_emitted += 8 * size;
}
