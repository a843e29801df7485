// CRC-32 with one 256-entry table, eight bytes per loop round; the table is built at compile time.
#include "zip/crc32.h"

#include <array>
#include <bit>
#include <cstring>

namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    table[n] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

inline std::uint32_t Step(std::uint32_t reg) { return kTable[reg & 0xFF] ^ (reg >> 8); }

// Four table steps over four bytes already folded into the register: folding a byte in before
// its step or all four at once gives the same register, and keeps the xor off the chain.
inline std::uint32_t FourSteps(std::uint32_t reg, std::uint32_t four_bytes) {
  reg ^= four_bytes;
  reg = Step(reg);
  reg = Step(reg);
  reg = Step(reg);
  return Step(reg);
}

}  // namespace

std::uint32_t Crc32Update(std::uint32_t crc, const void* bytes, std::size_t length) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::uint32_t reg = ~crc;
  // One 64-bit load feeds eight table steps, so the loop pays one load and one branch per
  // eight bytes.
  while (length >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
      word = __builtin_bswap64(word);
    }
    reg = FourSteps(reg, static_cast<std::uint32_t>(word));
    reg = FourSteps(reg, static_cast<std::uint32_t>(word >> 32));
    p += 8;
    length -= 8;
  }
  while (length-- != 0) {
    reg = Step(reg ^ *p++);
  }
  return ~reg;
}
