// Reading a ZIP archive's end record, central directory and local headers.
#include "tools/restore/zip_directory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The modification time of an extended timestamp field (ID 0x5455) among the extra fields.
std::optional<std::uint32_t> ModifiedTime(const std::uint8_t* extra, std::size_t length) {
  for (std::size_t at = 0; at + 4 <= length;) {
    const std::size_t size = Get16(extra + at + 2);
    if (at + 4 + size > length) break;
    if (Get16(extra + at) == 0x5455 && size >= 5 && (extra[at + 4] & 0x01)) return Get32(extra + at + 5);
    at += 4 + size;
  }
  return std::nullopt;
}

// What stops an entry's data from being read, judged from its header alone.
std::string HeaderProblem(const ZipEntry& entry) {
  if (entry.flags & kFlagEncrypted) return "it is encrypted";
  if (entry.method != 0 && entry.method != 8) return "it uses compression method " + std::to_string(entry.method);
  if (entry.method == 0 && entry.compressed_size != entry.size) return "its stored sizes disagree";
  return {};
}

// Finds the entry's data behind its local header; the header must agree with the directory.
void LocateData(const ArchiveFile& archive, ZipEntry& entry, std::uint64_t local_offset,
                std::uint64_t data_limit) {
  std::uint8_t header[kLocalHeaderSize];
  if (!archive.ReadAt(local_offset, header, sizeof header) || Get32(header) != kLocalSignature) {
    entry.problem = "its local header is missing";
    return;
  }
  if (Get16(header + 8) != entry.method || Get32(header + 14) != entry.crc ||
      Get32(header + 18) != entry.compressed_size || Get32(header + 22) != entry.size) {
    entry.problem = "its local header disagrees with the directory";
    return;
  }
  entry.data_offset = local_offset + kLocalHeaderSize + Get16(header + 26) + Get16(header + 28);
  if (entry.data_offset + entry.compressed_size > data_limit) {
    entry.problem = "its data runs past the end of the archive";
    return;
  }
  if (entry.problem.empty()) entry.problem = HeaderProblem(entry);
}

Text NameAt(const ArchiveFile& archive, std::uint64_t offset, std::size_t length, bool* ok) {
  std::string bytes(length, '\0');
  *ok = archive.ReadAt(offset, bytes.data(), length);
  return FromUtf8(bytes);
}

// The end record's offset, searching back over a comment of up to 65535 bytes.
std::optional<std::uint64_t> FindEndRecord(const ArchiveFile& archive) {
  if (archive.Size() < kEndRecordSize) return std::nullopt;
  const std::uint64_t tail = std::min<std::uint64_t>(archive.Size(), kEndRecordSize + 0xFFFF);
  std::vector<std::uint8_t> bytes(tail);
  const std::uint64_t start = archive.Size() - tail;
  if (!archive.ReadAt(start, bytes.data(), bytes.size())) return std::nullopt;
  for (std::size_t at = bytes.size() - kEndRecordSize + 1; at-- > 0;) {
    if (Get32(&bytes[at]) == kEndSignature && Get16(&bytes[at + 20]) == bytes.size() - at - kEndRecordSize)
      return start + at;
  }
  return std::nullopt;
}

// The central directory named by the end record, or an error text.
std::string ReadCentral(const ArchiveFile& archive, std::uint64_t end_offset, std::vector<ZipEntry>& entries) {
  std::uint8_t end[kEndRecordSize];
  if (!archive.ReadAt(end_offset, end, sizeof end)) return "its end record cannot be read";
  const std::uint16_t count = Get16(end + 10);
  const std::uint32_t size = Get32(end + 12), offset = Get32(end + 16);
  if (Get16(end + 4) != 0 || Get16(end + 6) != 0 || Get16(end + 8) != count)
    return "it is split over several disks";
  if (count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) return "it is a ZIP64 archive";
  if (std::uint64_t{offset} + size > end_offset) return "its directory runs past its end record";
  std::vector<std::uint8_t> directory(size);
  if (!archive.ReadAt(offset, directory.data(), size)) return "its directory cannot be read";
  std::size_t at = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    if (at + kCentralHeaderSize > size || Get32(&directory[at]) != kCentralSignature)
      return "its directory is damaged at entry " + std::to_string(i + 1);
    const std::uint8_t* h = &directory[at];
    const std::size_t name_length = Get16(h + 28);
    const std::size_t record = kCentralHeaderSize + name_length + Get16(h + 30) + Get16(h + 32);
    if (at + record > size) return "its directory is damaged at entry " + std::to_string(i + 1);
    ZipEntry entry;
    entry.flags = Get16(h + 8);
    entry.method = Get16(h + 10);
    entry.crc = Get32(h + 16);
    entry.compressed_size = Get32(h + 20);
    entry.size = Get32(h + 24);
    entry.name = FromUtf8(std::string(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_length));
    entry.modified = ModifiedTime(h + kCentralHeaderSize + name_length, Get16(h + 30));
    LocateData(archive, entry, Get32(h + 42), offset);
    entries.push_back(std::move(entry));
    at += record;
  }
  return {};
}

// Walks the local headers from the start of the file, for an archive without a usable directory.
void WalkLocalHeaders(const ArchiveFile& archive, std::vector<ZipEntry>& entries) {
  std::uint64_t at = 0;
  std::uint8_t header[kLocalHeaderSize];
  while (archive.ReadAt(at, header, sizeof header) && Get32(header) == kLocalSignature) {
    ZipEntry entry;
    entry.flags = Get16(header + 6);
    entry.method = Get16(header + 8);
    entry.crc = Get32(header + 14);
    entry.compressed_size = Get32(header + 18);
    entry.size = Get32(header + 22);
    bool ok = false;
    entry.name = NameAt(archive, at + kLocalHeaderSize, Get16(header + 26), &ok);
    std::vector<std::uint8_t> extra(Get16(header + 28));
    if (ok && archive.ReadAt(at + kLocalHeaderSize + Get16(header + 26), extra.data(), extra.size()))
      entry.modified = ModifiedTime(extra.data(), extra.size());
    entry.data_offset = at + kLocalHeaderSize + Get16(header + 26) + Get16(header + 28);
    // A header still flagged for a data descriptor is the provisional one of an interrupted
    // write: its sizes are not known, so nothing behind it can be found either.
    if (!ok || (entry.flags & kFlagDataDescriptor)) {
      entry.problem = "its writing was interrupted";
      entries.push_back(std::move(entry));
      return;
    }
    if (entry.data_offset + entry.compressed_size > archive.Size()) {
      entry.problem = "its data is cut short";
      entries.push_back(std::move(entry));
      return;
    }
    entry.problem = HeaderProblem(entry);
    at = entry.data_offset + entry.compressed_size;
    entries.push_back(std::move(entry));
  }
}

}  // namespace

ArchiveFile::~ArchiveFile() {
  if (fd_ >= 0) close(fd_);
}

std::optional<std::string> ArchiveFile::Open(const std::string& host_path) {
  fd_ = open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return std::string(std::strerror(errno));
  struct stat st {};
  if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::string("not a regular file");
  size_ = static_cast<std::uint64_t>(st.st_size);
  return std::nullopt;
}

bool ArchiveFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const {
  auto* out = static_cast<char*>(buffer);
  while (count > 0) {
    const ssize_t n = pread(fd_, out, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    offset += static_cast<std::uint64_t>(n);
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

ZipDirectory ReadZipDirectory(const ArchiveFile& archive) {
  ZipDirectory directory;
  const std::optional<std::uint64_t> end = FindEndRecord(archive);
  directory.problem = end ? ReadCentral(archive, *end, directory.entries) : "it has no end record";
  if (directory.problem.empty()) return directory;
  directory.entries.clear();
  WalkLocalHeaders(archive, directory.entries);
  directory.problem += directory.entries.empty() ? " and no entry could be found"
                                                 : ": its entries were read from their local headers";
  return directory;
}
