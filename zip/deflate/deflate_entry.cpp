// The encoder's entry point and the life of its record: one zeroed allocation per owner, set up
// once and reused for every entry. The layers it drives are in the files beside it.
#include <cstdlib>

#include "zip/deflate/bit_output.h"
#include "zip/deflate/blocks.h"
#include "zip/deflate/deflate_encoder.h"
#include "zip/deflate/matcher.h"
#include "zip/deflate/trees.h"

namespace {

constexpr int kLevel = 8;

DeflateAllocFn g_alloc = nullptr;

}  // namespace

void SetDeflateAllocator(DeflateAllocFn alloc) { g_alloc = alloc; }

DeflateEncoder* CreateDeflateEncoder() {
  void* memory = g_alloc != nullptr ? g_alloc(1, sizeof(DeflateEncoder))
                                    : std::calloc(1, sizeof(DeflateEncoder));
  if (memory == nullptr) {
    return nullptr;
  }
  // The record is plain data and the memory is zeroed, so its fields start at zero and the
  // window holds no stale bytes of another process.
  auto* encoder = static_cast<DeflateEncoder*>(memory);
  ct_setup_specs(*encoder);
  return encoder;
}

void DestroyDeflateEncoder(DeflateEncoder* encoder) { std::free(encoder); }

std::uint32_t deflate_entry(DeflateEncoder** encoder, const DeflateBinding& binding,
                            std::uint16_t* flags, std::uint32_t* compressed_size) {
  *compressed_size = 0;
  if (*encoder == nullptr) {
    *encoder = CreateDeflateEncoder();
    if (*encoder == nullptr) {
      return kDeflateFailed;
    }
  }
  DeflateEncoder& e = **encoder;
  e.message = nullptr;
  e.owner = binding.owner;
  e.level = kLevel;
  e.input_fn = binding.input_fn;
  e.output_fn = binding.output_fn;
  e.output_failed = false;

  e.buffer = binding.buffer;
  e.capacity = kDeflateBufferSize;
  e.fill = 0;
  e.pending_bits = 0;
  e.pending_count = 0;
  e.bits_emitted = 0;

  ct_init(e);
  lz_start(e, e.level, flags);
  *compressed_size = lz_compress_lazy(e);
  return e.message == nullptr ? kDeflateOk : kDeflateFailed;
}
