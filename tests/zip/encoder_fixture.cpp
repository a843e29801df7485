// The encoder fixture: a zeroed record with its bit output bound to a byte vector.
#include "encoder_fixture.h"

#include "zip/deflate/blocks.h"

EncoderFixture::EncoderFixture() : encoder_(CreateDeflateEncoder()) {
  DeflateEncoder& enc = *encoder_;
  // owner lets the static Capture find this fixture; the encoder writes into buffer_, a member
  // array of kDeflateBufferSize bytes.
  enc.owner = this;
  enc.output_fn = Capture;
  enc.buffer = buffer_;
  enc.capacity = kDeflateBufferSize;
  ct_init(enc);
}

EncoderFixture::~EncoderFixture() { DestroyDeflateEncoder(encoder_); }

std::uint32_t EncoderFixture::Capture(void* owner, const unsigned char* bytes,
                                      std::uint32_t* count) {
  auto& self = *static_cast<EncoderFixture*>(owner);
  // Returning 0 with the count left as it was models an output that takes nothing.
  if (*count == 0 || self.refuse_output_) {
    return 0;
  }
  self.handovers_.push_back(*count);
  self.out_.insert(self.out_.end(), bytes, bytes + *count);
  const std::uint32_t n = *count;
  *count = 0;
  return n;
}
