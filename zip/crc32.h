// The CRC-32 of ZIP archives (reflected polynomial 0xEDB88320); nothing about files or entries.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of the bytes before (whose CRC is `crc`; 0 for none) followed by these.
std::uint32_t Crc32Update(std::uint32_t crc, const void* bytes, std::size_t length);
