// CRC-32 of ZIP archives in two interchangeable ways, both derived from the polynomial at compile
// time: carry-less multiply folding where the processor has it, and a sixteen-table loop
// elsewhere; Crc32Update picks one once per process.
#include "zip/crc32.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KIVANO_CRC_CLMUL 1
#endif

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;  // reflected; bit 31 - d is x^d

// kTables[0][n] is the CRC register after the single byte n; kTables[k][n] the register after
// byte n followed by k zero bytes. Sixteen tables let sixteen bytes be looked up independently.
using Tables = std::array<std::array<std::uint32_t, 256>, 16>;

constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
    }
    t[0][n] = c;
  }
  for (std::size_t k = 1; k < t.size(); ++k) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      t[k][n] = t[0][t[k - 1][n] & 0xFF] ^ (t[k - 1][n] >> 8);
    }
  }
  return t;
}

constexpr Tables kTables = MakeTables();

inline std::uint32_t Load32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

std::uint32_t RegisterBytewise(std::uint32_t reg, const unsigned char* p, std::size_t length) {
  while (length-- != 0) {
    reg = kTables[0][(reg ^ *p++) & 0xFF] ^ (reg >> 8);
  }
  return reg;
}

// Sixteen bytes a round: the register is folded into the first four, and every byte's table
// entry is independent of the others, so the loads overlap instead of forming one chain.
std::uint32_t RegisterTables(std::uint32_t reg, const unsigned char* p, std::size_t length) {
  while (length >= 16) {
    const std::uint32_t a = Load32(p) ^ reg;
    const std::uint32_t b = Load32(p + 4);
    const std::uint32_t c = Load32(p + 8);
    const std::uint32_t d = Load32(p + 12);
    reg = kTables[15][a & 0xFF] ^ kTables[14][(a >> 8) & 0xFF] ^ kTables[13][(a >> 16) & 0xFF] ^
          kTables[12][a >> 24] ^ kTables[11][b & 0xFF] ^ kTables[10][(b >> 8) & 0xFF] ^
          kTables[9][(b >> 16) & 0xFF] ^ kTables[8][b >> 24] ^ kTables[7][c & 0xFF] ^
          kTables[6][(c >> 8) & 0xFF] ^ kTables[5][(c >> 16) & 0xFF] ^ kTables[4][c >> 24] ^
          kTables[3][d & 0xFF] ^ kTables[2][(d >> 8) & 0xFF] ^ kTables[1][(d >> 16) & 0xFF] ^
          kTables[0][d >> 24];
    p += 16;
    length -= 16;
  }
  return RegisterBytewise(reg, p, length);
}

#ifdef KIVANO_CRC_CLMUL

constexpr std::uint32_t Reverse32(std::uint32_t v) {
  std::uint32_t r = 0;
  for (int k = 0; k < 32; ++k) r |= ((v >> k) & 1) << (31 - k);
  return r;
}

// x^n mod P in the plain (unreflected) form, bit d standing for x^d.
constexpr std::uint32_t PowerModP(int n) {
  const std::uint64_t plain = std::uint64_t{1} << 32 | Reverse32(kPolynomial);
  std::uint64_t v = 1;
  for (int k = 0; k < n; ++k) {
    v <<= 1;
    if ((v >> 32) != 0) v ^= plain;
  }
  return static_cast<std::uint32_t>(v);
}

// The multiplier that moves a 64-bit half of the stream `bits` further on, in the reflected
// layout the loads give (x^d at bit 63 - d). Multiplying two reflected values yields the product
// times x, so the power is one less than the distance.
constexpr std::uint64_t FoldConstant(int bits) {
  return static_cast<std::uint64_t>(Reverse32(PowerModP(bits - 1))) << 32;
}

// Four lanes of 128 bits move 512 bits a round; one lane moves 128 bits on to the next.
constexpr std::uint64_t kBy512Low = FoldConstant(512 + 64);
constexpr std::uint64_t kBy512High = FoldConstant(512);
constexpr std::uint64_t kBy128Low = FoldConstant(128 + 64);
constexpr std::uint64_t kBy128High = FoldConstant(128);

// Moves 128 bits on by the distance the constants stand for: both halves are multiplied by the
// power of x that carries them that far (mod P), which leaves at most 96 bits, already in the
// place of the block they land on.
__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i acc, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(acc, constants, 0x00),
                       _mm_clmulepi64_si128(acc, constants, 0x11));
}

__attribute__((target("pclmul,sse2"))) inline __m128i Load128(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds the stream down to its last sixteen bytes (the same value mod P, so the same CRC), four
// lanes of sixteen bytes at a time while 64 bytes remain, then finishes with the tables. The
// register goes into the first four bytes, where a zero register makes the same CRC.
__attribute__((target("pclmul,sse2"))) std::uint32_t RegisterClmul(std::uint32_t reg,
                                                                   const unsigned char* p,
                                                                   std::size_t length) {
  if (length < 64) return RegisterTables(reg, p, length);
  const __m128i by512 = _mm_set_epi64x(static_cast<std::int64_t>(kBy512High),
                                       static_cast<std::int64_t>(kBy512Low));
  const __m128i by128 = _mm_set_epi64x(static_cast<std::int64_t>(kBy128High),
                                       static_cast<std::int64_t>(kBy128Low));
  __m128i a = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(reg)));
  __m128i b = Load128(p + 16);
  __m128i c = Load128(p + 32);
  __m128i d = Load128(p + 48);
  p += 64;
  length -= 64;
  while (length >= 64) {
    a = _mm_xor_si128(Fold(a, by512), Load128(p));
    b = _mm_xor_si128(Fold(b, by512), Load128(p + 16));
    c = _mm_xor_si128(Fold(c, by512), Load128(p + 32));
    d = _mm_xor_si128(Fold(d, by512), Load128(p + 48));
    p += 64;
    length -= 64;
  }
  __m128i acc = _mm_xor_si128(Fold(a, by128), b);
  acc = _mm_xor_si128(Fold(acc, by128), c);
  acc = _mm_xor_si128(Fold(acc, by128), d);
  while (length >= 16) {
    acc = _mm_xor_si128(Fold(acc, by128), Load128(p));
    p += 16;
    length -= 16;
  }
  alignas(16) unsigned char last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), acc);
  return RegisterTables(RegisterTables(0, last, sizeof last), p, length);
}

#endif  // KIVANO_CRC_CLMUL

}  // namespace

std::uint32_t Crc32UpdateTables(std::uint32_t crc, const void* bytes, std::size_t length) {
  return ~RegisterTables(~crc, static_cast<const unsigned char*>(bytes), length);
}

bool Crc32HasClmul() {
#ifdef KIVANO_CRC_CLMUL
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return has;
#else
  return false;
#endif
}

std::uint32_t Crc32UpdateClmul(std::uint32_t crc, const void* bytes, std::size_t length) {
#ifdef KIVANO_CRC_CLMUL
  if (Crc32HasClmul()) {
    return ~RegisterClmul(~crc, static_cast<const unsigned char*>(bytes), length);
  }
#endif
  return Crc32UpdateTables(crc, bytes, length);
}

std::uint32_t Crc32Update(std::uint32_t crc, const void* bytes, std::size_t length) {
  return Crc32HasClmul() ? Crc32UpdateClmul(crc, bytes, length)
                         : Crc32UpdateTables(crc, bytes, length);
}
