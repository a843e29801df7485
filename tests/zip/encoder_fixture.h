// A fixture that owns one encoder record wired to an in-memory output, for the tests that drive
// the encoder's inner layers (bit output, trees, blocks) directly.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "deflate_helpers.h"
#include "zip/deflate/deflate_encoder.h"

class EncoderFixture : public testing::Test {
 protected:
  EncoderFixture();
  ~EncoderFixture() override;

  DeflateEncoder& e() { return *encoder_; }

  Bytes out_;
  std::vector<std::uint32_t> handovers_;  // the count of every non-empty hand-over
  bool refuse_output_ = false;

 private:
  static std::uint32_t Capture(void* owner, const unsigned char* bytes, std::uint32_t* count);
  DeflateEncoder* encoder_;
  unsigned char buffer_[kDeflateBufferSize];
};
