// The records of the ZIP container as bytes: local header, central directory header and end
// record, with the extended-timestamp extra fields. Writing them to a file is the writer's part.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t kMaxNameBytes = 259;
constexpr std::uint32_t kLocalHeaderSize = 30;
constexpr std::uint32_t kCentralHeaderSize = 46;
constexpr std::uint32_t kEndRecordSize = 22;
constexpr std::uint16_t kLocalExtraSize = 17;
constexpr std::uint16_t kCentralExtraSize = 9;

constexpr std::uint16_t kVersionMadeBy = 0x0B17;
constexpr std::uint16_t kVersionNeeded = 20;
constexpr std::uint16_t kFlagDeflateMaximum = 0x0002;
constexpr std::uint16_t kFlagSizesFollow = 0x0008;
constexpr std::uint16_t kFlagUtf8Name = 0x0800;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;

// Everything one entry's headers need, kept from its add until the close.
struct CentralEntry {
  std::uint16_t version_made_by;
  std::uint16_t version_needed;
  std::uint16_t flags;
  std::uint16_t method;
  std::uint32_t dos_stamp;
  std::uint32_t crc;
  std::uint32_t compressed_size;
  std::uint32_t uncompressed_size;
  std::uint16_t name_length;
  std::uint16_t local_extra_length;
  std::uint16_t central_extra_length;
  std::uint16_t comment_length;
  std::uint16_t disk_number_start;
  std::uint16_t internal_attributes;
  std::uint32_t external_attributes;
  std::uint32_t local_header_offset;
  unsigned char name[kMaxNameBytes];
  unsigned char local_extra[kLocalExtraSize];
  unsigned char central_extra[kCentralExtraSize];
};

// Fills both extended-timestamp extra fields from the low 32 bits of the three Unix times.
void BuildExtraFields(CentralEntry& entry, std::int64_t modification, std::int64_t access,
                      std::int64_t creation);

// Large enough for any header with its name and extra field.
constexpr std::size_t kMaxRecordSize = kCentralHeaderSize + kMaxNameBytes + kLocalExtraSize;

// Each gives the record's length in bytes, written to `out`.
std::size_t SerializeLocalHeader(const CentralEntry& entry, unsigned char* out);
std::size_t SerializeCentralHeader(const CentralEntry& entry, unsigned char* out);
std::size_t SerializeEndRecord(std::uint16_t count, std::uint32_t size, std::uint32_t offset,
                               unsigned char* out);
