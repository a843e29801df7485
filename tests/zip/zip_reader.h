// A strict reader of whole ZIP archives for tests: end record, central directory, local headers
// that must agree with it, and every entry's data inflated by zlib and checked against its CRC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deflate_helpers.h"

struct ZipEntry {
  std::string name;
  std::uint16_t version_made_by = 0, version_needed = 0, flags = 0, method = 0;
  std::uint32_t dos_stamp = 0, crc = 0, compressed_size = 0, uncompressed_size = 0;
  std::uint32_t external_attributes = 0, local_header_offset = 0;
  Bytes local_extra, central_extra;
  Bytes data;  // uncompressed
};

struct ZipArchive {
  bool ok = false;
  std::string error;
  std::vector<ZipEntry> entries;
  std::uint32_t directory_offset = 0, directory_size = 0;
};

ZipArchive ReadZip(const Bytes& file);

std::uint16_t Get16(const Bytes& b, std::size_t at);
std::uint32_t Get32(const Bytes& b, std::size_t at);
