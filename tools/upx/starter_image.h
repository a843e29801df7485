// The packed program's starter for this machine, as the bytes that begin every packed program
// (built from tools/upx/starter/ and embedded at build time).
#pragma once

#include <cstddef>
#include <cstdint>

extern const std::uint8_t kStarterImage[];
extern const std::size_t kStarterImageSize;
