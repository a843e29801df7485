// The CRC-32 of ZIP archives (reflected polynomial 0xEDB88320); nothing about files or entries.
#pragma once

#include <cstddef>
#include <cstdint>

// CRC-32 of the bytes before (whose CRC is `crc`; 0 for none) followed by these. Takes the
// carry-less multiply way when the processor has it, else the table way; both give equal values.
std::uint32_t Crc32Update(std::uint32_t crc, const void* bytes, std::size_t length);

// The two ways on their own, for tests and benchmarks. Crc32UpdateClmul falls back to the tables
// where Crc32HasClmul() is false.
std::uint32_t Crc32UpdateTables(std::uint32_t crc, const void* bytes, std::size_t length);
std::uint32_t Crc32UpdateClmul(std::uint32_t crc, const void* bytes, std::size_t length);
bool Crc32HasClmul();
