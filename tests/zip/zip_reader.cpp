// Strict test-side ZIP reading; every disagreement between records is an error with its reason.
#include "zip_reader.h"

#include <zlib.h>

#include <stdexcept>

std::uint16_t Get16(const Bytes& b, std::size_t at) {
  // Every ZIP field is little-endian; b.at throws out_of_range past the end, and ReadZip turns
  // that into a failure reason.
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return Get16(b, at) | (static_cast<std::uint32_t>(Get16(b, at + 2)) << 16);
}

namespace {

// Taking the archive by value lets the entries already read come back together with the reason.
ZipArchive Fail(ZipArchive archive, const std::string& why) {
  archive.ok = false;
  archive.error = why;
  return archive;
}

Bytes Slice(const Bytes& b, std::size_t at, std::size_t n) {
  // Overrunning the file throws the same out_of_range as Get16, so a name, extra field or data
  // running past the end all give one failure.
  if (at + n > b.size()) throw std::out_of_range("slice");
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at),
               b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

}  // namespace

ZipArchive ReadZip(const Bytes& file) {
  ZipArchive archive;
  try {
    // The end record is looked for only in the last 22 bytes, which is its size with an empty
    // comment, so an archive comment makes the read fail.
    if (file.size() < 22) return Fail(archive, "shorter than an end record");
    const std::size_t end = file.size() - 22;
    if (Get32(file, end) != 0x06054B50) return Fail(archive, "no end record at the end");
    const std::uint16_t count = Get16(file, end + 10);
    // Offset 8 holds the entries on this disk and offset 10 the total; both must be equal.
    if (Get16(file, end + 8) != count) return Fail(archive, "entry counts differ");
    archive.directory_size = Get32(file, end + 12);
    archive.directory_offset = Get32(file, end + 16);
    // The offset is widened before the add, so two large 32-bit values cannot wrap around to a sum
    // that equals `end`.
    if (std::size_t{archive.directory_offset} + archive.directory_size != end) {
      return Fail(archive, "central directory does not end at the end record");
    }
    std::size_t at = archive.directory_offset;
    // Each central header has 46 fixed bytes, followed by the name, the extra field and the
    // comment.
    for (int i = 0; i < count; ++i) {
      if (Get32(file, at) != 0x02014B50) return Fail(archive, "bad central header signature");
      ZipEntry e;
      e.version_made_by = Get16(file, at + 4);
      e.version_needed = Get16(file, at + 6);
      e.flags = Get16(file, at + 8);
      e.method = Get16(file, at + 10);
      e.dos_stamp = Get32(file, at + 12);
      e.crc = Get32(file, at + 16);
      e.compressed_size = Get32(file, at + 20);
      e.uncompressed_size = Get32(file, at + 24);
      const std::uint16_t name_length = Get16(file, at + 28);
      const std::uint16_t extra_length = Get16(file, at + 30);
      const std::uint16_t comment_length = Get16(file, at + 32);
      e.external_attributes = Get32(file, at + 38);
      e.local_header_offset = Get32(file, at + 42);
      const Bytes name = Slice(file, at + 46, name_length);
      e.name.assign(name.begin(), name.end());
      e.central_extra = Slice(file, at + 46 + name_length, extra_length);
      // The running position is checked against the end record once every header has been read.
      at += 46u + name_length + extra_length + comment_length;

      const std::size_t local = e.local_header_offset;
      if (Get32(file, local) != 0x04034B50) return Fail(archive, e.name + ": no local header");
      // The local header must repeat each of these fields exactly, so sizes left at zero for a
      // trailing data descriptor fail here. Only its extra length may differ from the central one.
      if (Get16(file, local + 4) != e.version_needed || Get16(file, local + 6) != e.flags ||
          Get16(file, local + 8) != e.method || Get32(file, local + 10) != e.dos_stamp ||
          Get32(file, local + 14) != e.crc || Get32(file, local + 18) != e.compressed_size ||
          Get32(file, local + 22) != e.uncompressed_size || Get16(file, local + 26) != name_length) {
        return Fail(archive, e.name + ": local header disagrees with the central one");
      }
      if (Slice(file, local + 30, name_length) != name) return Fail(archive, e.name + ": names differ");
      const std::uint16_t local_extra_length = Get16(file, local + 28);
      e.local_extra = Slice(file, local + 30 + name_length, local_extra_length);
      // The data starts after the 30-byte fixed local header, the name and the local extra field.
      const Bytes data =
          Slice(file, local + 30 + name_length + local_extra_length, e.compressed_size);
      // Method 0 means stored and method 8 means deflated; any other method fails.
      if (e.method == 0) {
        e.data = data;
      } else if (e.method == 8) {
        const auto inflated = Inflate(data);
        if (!inflated) return Fail(archive, e.name + ": data does not inflate");
        e.data = *inflated;
      } else {
        return Fail(archive, e.name + ": unknown method");
      }
      if (e.data.size() != e.uncompressed_size) return Fail(archive, e.name + ": size differs");
      // zlib's crc32 started from 0 gives the standard CRC-32 that the headers hold.
      if (crc32(0, e.data.data(), static_cast<uInt>(e.data.size())) != e.crc) {
        return Fail(archive, e.name + ": CRC differs");
      }
      archive.entries.push_back(std::move(e));
    }
    // The headers must end exactly at the end record; a directory_size larger than their total
    // leaves a gap and fails here.
    if (at != end) return Fail(archive, "central directory size is off");
  } catch (const std::out_of_range&) {
    return Fail(archive, "a record runs past the end of the file");
  }
  // ok is set only after every entry and the directory's length have passed.
  archive.ok = true;
  return archive;
}
