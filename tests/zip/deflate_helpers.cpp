// In-memory driving of the encoder for tests, with zlib's inflate as the reader.
#include "deflate_helpers.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>

namespace {

// State shared by the read and write callbacks: the input and the position in it, a cap on each
// read (0 for none), and the run that collects output and counters.
struct MemoryOwner {
  const Bytes* input;
  std::size_t at;
  std::uint32_t read_limit;
  DeflateRun* run;
};

std::uint32_t ReadMemory(void* owner, unsigned char* buffer, std::uint32_t capacity) {
  auto& m = *static_cast<MemoryOwner*>(owner);
  // Each read is bounded by capacity, by the input left, and by read_limit when it is set. A
  // return of 0 marks end of input.
  std::size_t n = std::min<std::size_t>(capacity, m.input->size() - m.at);
  if (m.read_limit != 0) {
    n = std::min<std::size_t>(n, m.read_limit);
  }
  if (n != 0) {
    std::memcpy(buffer, m.input->data() + m.at, n);
  }
  m.at += n;
  return static_cast<std::uint32_t>(n);
}

std::uint32_t WriteMemory(void* owner, const unsigned char* bytes, std::uint32_t* count) {
  auto& m = *static_cast<MemoryOwner*>(owner);
  // An empty offer returns 0 and is not counted as a call.
  if (*count == 0) {
    return 0;
  }
  m.run->output_calls++;
  m.run->largest_handover = std::max(m.run->largest_handover, *count);
  m.run->stream.insert(m.run->stream.end(), bytes, bytes + *count);
  const std::uint32_t n = *count;
  *count = 0;
  return n;
}

}  // namespace

DeflateRun DeflateBuffer(const Bytes& input, DeflateEncoder** encoder, std::uint32_t read_limit,
                         std::uint16_t flags) {
  DeflateRun run;
  run.flags = flags;
  MemoryOwner owner{&input, 0, read_limit, &run};
  // One static buffer is reused by every call.
  static unsigned char buffer[kDeflateBufferSize];
  DeflateEncoder* local = nullptr;
  // With a caller's slot, the encoder outlives the call so the caller can inspect or reuse it.
  // Otherwise it is destroyed here.
  DeflateEncoder** slot = encoder != nullptr ? encoder : &local;
  run.result = deflate_entry(slot, {&owner, ReadMemory, WriteMemory, buffer}, &run.flags,
                             &run.compressed_size);
  if (encoder == nullptr) {
    DestroyDeflateEncoder(local);
  }
  return run;
}

std::optional<Bytes> Inflate(const Bytes& stream) {
  z_stream z{};
  // A window argument of -15 selects raw deflate with a 32 KiB window and no zlib header or
  // trailer.
  if (inflateInit2(&z, -15) != Z_OK) {
    return std::nullopt;
  }
  Bytes out;
  unsigned char chunk[65536];
  z.next_in = const_cast<unsigned char*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int status = Z_OK;
  while (status == Z_OK) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
    // A buffer error with all input used means the stream stopped before its end.
    if (status == Z_BUF_ERROR && z.avail_in == 0) {
      break;
    }
  }
  // Success needs the end-of-stream marker and no unread bytes after it. Anything else returns
  // nullopt.
  const bool complete = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!complete) {
    return std::nullopt;
  }
  return out;
}

Bytes RandomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes bytes(size);
  for (auto& b : bytes) {
    // Keeps the low byte of each 32-bit draw, so the same seed always gives the same bytes.
    b = static_cast<unsigned char>(rng());
  }
  return bytes;
}

Bytes TextBytes(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"archive ", "entry ", "deflate ", "window ", "the ",
                                       "of ",      "match ", "block ",   "tree ",   "\n",
                                       "压缩 ",    "文件 ",  "Kivano ",  "length ", "code "};
  std::mt19937 rng(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    const std::string word = kWords[rng() % std::size(kWords)];
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  // Whole words are appended, then the result is cut to size. The cut can split a multibyte UTF-8
  // word.
  bytes.resize(size);
  return bytes;
}

Bytes DeBruijn(int alphabet, int order, int first) {
  Bytes out;
  std::vector<int> a(static_cast<std::size_t>(alphabet * order + 1), 0);
  // Recursive Lyndon-word construction of the de Bruijn sequence. It yields alphabet^order
  // symbols, each offset by first, in which every order-length string occurs once, counting
  // wrap-around.
  std::function<void(int, int)> build = [&](int t, int p) {
    if (t > order) {
      if (order % p == 0) {
        for (int j = 1; j <= p; ++j) out.push_back(static_cast<unsigned char>(first + a[j]));
      }
      return;
    }
    a[t] = a[t - p];
    build(t + 1, p);
    for (int j = a[t - p] + 1; j < alphabet; ++j) {
      a[t] = j;
      build(t + 1, t);
    }
  };
  build(1, 1);
  return out;
}

Bytes MatchFreeBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<bool> seen(1u << 24);
  Bytes out;
  while (out.size() < size) {
    const auto byte = static_cast<unsigned char>(rng());
    if (out.size() >= 2) {
      const std::size_t n = out.size();
      // Packs the last two bytes and the candidate into a 24-bit index. A byte that would repeat
      // an earlier triple is redrawn.
      const std::uint32_t triple = (out[n - 2] << 16) | (out[n - 1] << 8) | byte;
      if (seen[triple]) continue;
      seen[triple] = true;
    }
    out.push_back(byte);
  }
  return out;
}

Bytes ExecutableBytes(std::size_t size) {
  // Reads the running test binary through Linux's /proc/self/exe and cuts it to size. The result
  // is empty if that file cannot be read.
  std::ifstream file("/proc/self/exe", std::ios::binary);
  Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() > size) {
    bytes.resize(size);
  }
  return bytes;
}
