// Byte layout of the ZIP records this writer produces, little-endian throughout; no I/O here.
#include "zip/archive_records.h"

#include <cstring>

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint16_t kExtendedTimestampId = 0x5455;
constexpr std::uint8_t kTimestampFlags = 0x07;  // modification, access and creation present

// Writes fields one after another at a moving pointer, low byte first. The caller's buffer must
// already hold the whole record, because nothing here checks its end.
class Cursor {
 public:
  explicit Cursor(unsigned char* out) : start_(out), at_(out) {}
  void U16(std::uint32_t v) {
    *at_++ = static_cast<unsigned char>(v);
    *at_++ = static_cast<unsigned char>(v >> 8);
  }
  // The low half goes first, so 0x11223344 lands as the bytes 44 33 22 11.
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
  void U8(std::uint32_t v) { *at_++ = static_cast<unsigned char>(v); }
  void Bytes(const unsigned char* bytes, std::size_t n) {
    std::memcpy(at_, bytes, n);
    at_ += n;
  }
  // The bytes written since construction, which each Serialize function returns as the record's
  // length.
  std::size_t Length() const { return static_cast<std::size_t>(at_ - start_); }

 private:
  unsigned char* start_;
  unsigned char* at_;
};

}  // namespace

void BuildExtraFields(CentralEntry& entry, std::int64_t modification, std::int64_t access,
                      std::int64_t creation) {
  Cursor local(entry.local_extra);
  local.U16(kExtendedTimestampId);
  // The size field counts only the data after itself: 1 flag byte plus three 4-byte times gives 17
  // - 4 = 13.
  local.U16(kLocalExtraSize - 4);
  local.U8(kTimestampFlags);
  // The cast keeps the low 32 bits, so a time outside that range wraps.
  local.U32(static_cast<std::uint32_t>(modification));
  local.U32(static_cast<std::uint32_t>(access));
  local.U32(static_cast<std::uint32_t>(creation));
  // The central field keeps the flags of the local one but carries the modification time only.
  Cursor central(entry.central_extra);
  central.U16(kExtendedTimestampId);
  central.U16(kCentralExtraSize - 4);
  central.U8(kTimestampFlags);
  central.U32(static_cast<std::uint32_t>(modification));
}

// 30 fixed bytes, then the name and the 17-byte extra field. A 9-byte name gives a 56-byte record.
std::size_t SerializeLocalHeader(const CentralEntry& entry, unsigned char* out) {
  Cursor c(out);
  c.U32(kLocalSignature);
  c.U16(entry.version_needed);
  c.U16(entry.flags);
  c.U16(entry.method);
  c.U32(entry.dos_stamp);
  c.U32(entry.crc);
  c.U32(entry.compressed_size);
  c.U32(entry.uncompressed_size);
  c.U16(entry.name_length);
  c.U16(entry.local_extra_length);
  c.Bytes(entry.name, entry.name_length);
  c.Bytes(entry.local_extra, entry.local_extra_length);
  return c.Length();
}

// 46 fixed bytes, followed by the name and the 9-byte extra field, which kMaxRecordSize covers for
// any name up to kMaxNameBytes.
std::size_t SerializeCentralHeader(const CentralEntry& entry, unsigned char* out) {
  Cursor c(out);
  c.U32(kCentralSignature);
  c.U16(entry.version_made_by);
  c.U16(entry.version_needed);
  c.U16(entry.flags);
  c.U16(entry.method);
  c.U32(entry.dos_stamp);
  c.U32(entry.crc);
  c.U32(entry.compressed_size);
  c.U32(entry.uncompressed_size);
  c.U16(entry.name_length);
  c.U16(entry.central_extra_length);
  c.U16(entry.comment_length);
  c.U16(entry.disk_number_start);
  c.U16(entry.internal_attributes);
  c.U32(entry.external_attributes);
  c.U32(entry.local_header_offset);
  c.Bytes(entry.name, entry.name_length);
  c.Bytes(entry.central_extra, entry.central_extra_length);
  return c.Length();
}

std::size_t SerializeEndRecord(std::uint16_t count, std::uint32_t size, std::uint32_t offset,
                               unsigned char* out) {
  Cursor c(out);
  c.U32(kEndSignature);
  // Both disk numbers are zero and the count goes in twice, once for this disk and once for all
  // disks, as in a single-disk archive.
  c.U16(0);
  c.U16(0);
  c.U16(count);
  c.U16(count);
  c.U32(size);
  c.U32(offset);
  // A zero comment length ends the 22-byte record with no archive comment.
  c.U16(0);
  return c.Length();
}
