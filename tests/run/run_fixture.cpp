// Reading back the run's archive (its directory by hand, the data by zlib's inflate, every CRC
// checked) and printing its boxes, for the Start command's tests.
#include "tests/run/run_fixture.h"

#include <zlib.h>

#include <fstream>
#include <iterator>
#include <optional>

// Lets gtest show a Box in failure messages; the style prints as a number.
void PrintTo(const Box& box, std::ostream* out) { *out << "[" << box.style << "] " << ToUtf8(box.text); }

namespace {

// Reads width bytes little-endian: the bytes 0x34, 0x12 with width 2 give 0x1234.
std::uint32_t Le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  return value;
}

// One entry's data, inflated when deflated, checked against its CRC; nothing when damaged.
std::optional<std::string> EntryData(const std::string& zip, std::size_t local, std::uint32_t method,
                                     std::uint32_t packed, std::uint32_t size, std::uint32_t crc) {
  if (local + 30 > zip.size() || Le(zip, local, 4) != 0x04034b50) return std::nullopt;
  // The name and extra lengths come from the local header itself, which may differ from the
  // directory's.
  const std::size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
  if (data + packed > zip.size()) return std::nullopt;
  std::string out(size, '\0');
  if (method == 0) {
    if (packed != size) return std::nullopt;
    out = zip.substr(data, size);
  } else if (method == 8) {
    z_stream stream{};
    // Window bits of -15 select raw deflate with no zlib header, the form zip entries hold.
    if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
    stream.avail_in = packed;
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = size;
    const int result = inflate(&stream, Z_FINISH);
    // Whole means the stream ended, filled exactly the stated size and used every packed byte;
    // short or trailing data counts as damage.
    const bool whole = result == Z_STREAM_END && stream.avail_out == 0 && stream.avail_in == 0;
    // The stream is freed before the check, so neither outcome leaks it.
    inflateEnd(&stream);
    if (!whole) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size())) != crc) return std::nullopt;
  return out;
}

}  // namespace

std::vector<ZipEntry> ReadZip(const std::string& host_path) {
  std::ifstream in(host_path, std::ios::binary);
  const std::string zip{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The end record is sought only in the last 22 bytes, so an archive with a trailing comment, or
  // a missing file read as empty, reports no end record.
  if (zip.size() < 22 || Le(zip, zip.size() - 22, 4) != 0x06054b50) return {{"no end record in " + host_path, {}}};
  const std::size_t end = zip.size() - 22;
  const std::uint32_t count = Le(zip, end + 10, 2);
  std::size_t at = Le(zip, end + 16, 4);
  std::vector<ZipEntry> entries;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The comma expression appends the complaint after the entries already read and returns them
    // all.
    if (at + 46 > end || Le(zip, at, 4) != 0x02014b50) return entries.push_back({"bad directory", {}}), entries;
    const std::size_t name_size = Le(zip, at + 28, 2);
    ZipEntry entry{zip.substr(at + 46, name_size), {}};
    const auto data = EntryData(zip, Le(zip, at + 42, 4), Le(zip, at + 10, 2), Le(zip, at + 20, 4), Le(zip, at + 24, 4),
                                Le(zip, at + 16, 4));
    if (data)
      entry.bytes = *data;
    else
      entry.name = "damaged entry " + entry.name;
    entries.push_back(entry);
    // The next directory record follows 46 fixed bytes plus the name, extra and comment lengths.
    at += 46 + name_size + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
  }
  return entries;
}
