// The packed program's starters for this machine, one per codec, as the bytes that begin every
// packed program (built from tools/upx/starter/ and embedded at build time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The starter of the -9 form (LZMA), and of the -1 form (Zstandard).
extern const std::uint8_t kStarterImage[];
extern const std::size_t kStarterImageSize;
extern const std::uint8_t kZstdStarterImage[];
extern const std::size_t kZstdStarterImageSize;

// The starter that carries the decoder of `codec` (trailer.h); empty for a codec none carries.
std::span<const std::uint8_t> StarterImage(std::uint8_t codec);
