// libFuzzer target: any input goes through the encoder, fed in the read sizes the first byte
// picks, and must inflate back (with zlib) to exactly itself. The record is reused across inputs
// as the archive writer reuses it across entries.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zip/deflate/deflate_encoder.h"

namespace {

struct Run {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at;
  std::uint32_t read_limit;
  std::vector<unsigned char> stream;
};

std::uint32_t Read(void* owner, unsigned char* buffer, std::uint32_t capacity) {
  auto& r = *static_cast<Run*>(owner);
  std::size_t n = r.size - r.at;
  if (n > capacity) n = capacity;
  if (r.read_limit != 0 && n > r.read_limit) n = r.read_limit;
  std::memcpy(buffer, r.data + r.at, n);
  r.at += n;
  return static_cast<std::uint32_t>(n);
}

std::uint32_t Write(void* owner, const unsigned char* bytes, std::uint32_t* count) {
  auto& r = *static_cast<Run*>(owner);
  r.stream.insert(r.stream.end(), bytes, bytes + *count);
  const std::uint32_t n = *count;
  *count = 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DeflateEncoder* encoder = nullptr;
  static unsigned char buffer[kDeflateBufferSize];
  if (size == 0) return 0;
  // 0 reads everything asked for; other values cap each read, down to single bytes.
  static const std::uint32_t kLimits[8] = {0, 1, 2, 3, 261, 4096, 32767, 0};
  Run run{data + 1, size - 1, 0, kLimits[data[0] & 7], {}};
  std::uint16_t flags = 0;
  std::uint32_t compressed = 0;
  const std::uint32_t result =
      deflate_entry(&encoder, {&run, Read, Write, buffer}, &flags, &compressed);
  if (result != kDeflateOk || compressed != run.stream.size() || (flags & 2) == 0) std::abort();

  z_stream z{};
  inflateInit2(&z, -15);
  std::vector<unsigned char> out(run.size + 1);
  z.next_in = run.stream.data();
  z.avail_in = static_cast<uInt>(run.stream.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&z, Z_FINISH);
  const bool same = status == Z_STREAM_END && z.avail_in == 0 && z.total_out == run.size &&
                    std::memcmp(out.data(), run.data, run.size) == 0;
  inflateEnd(&z);
  if (!same) std::abort();
  return 0;
}
