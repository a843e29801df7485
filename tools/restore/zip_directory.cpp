// Reading a ZIP archive's end record, central directory and local headers.
#include "tools/restore/zip_directory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint32_t kMarker32 = 0xFFFFFFFF;  // "the value is in the ZIP64 field"
constexpr std::uint16_t kMarker16 = 0xFFFF;
// Bytes after the end record's comment that are taken as junk (a download's padding, a careless
// concatenation) rather than as a sign that the end record is not the end record.
constexpr std::uint64_t kJunkAllowed = 64 * 1024;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | std::uint64_t{Get32(p + 4)} << 32; }

// The data of the extra field with this header ID, if there is one.
std::optional<std::pair<const std::uint8_t*, std::size_t>> ExtraField(const std::uint8_t* extra, std::size_t length,
                                                                      std::uint16_t id) {
  for (std::size_t at = 0; at + 4 <= length;) {
    const std::size_t size = Get16(extra + at + 2);
    if (at + 4 + size > length) break;
    if (Get16(extra + at) == id) return std::pair(extra + at + 4, size);
    at += 4 + size;
  }
  return std::nullopt;
}

// The modification time of an extended timestamp field (ID 0x5455) among the extra fields.
std::optional<std::uint32_t> ModifiedTime(const std::uint8_t* extra, std::size_t length) {
  const auto field = ExtraField(extra, length, 0x5455);
  if (field && field->second >= 5 && (field->first[0] & 0x01)) return Get32(field->first + 1);
  return std::nullopt;
}

// Takes the 64-bit values of a central record's ZIP64 field (ID 0x0001) for the fields that hold
// the marker, in the order the format gives them. False when a marked value is not there.
bool TakeZip64Values(const std::uint8_t* extra, std::size_t length, ZipEntry& entry, bool size_marked,
                     bool compressed_marked, bool offset_marked) {
  if (!size_marked && !compressed_marked && !offset_marked) return true;
  const auto field = ExtraField(extra, length, 0x0001);
  if (!field) return false;
  std::size_t at = 0;
  const auto take = [&](std::uint64_t& value) {
    if (at + 8 > field->second) return false;
    value = Get64(field->first + at);
    at += 8;
    return true;
  };
  return (!size_marked || take(entry.size)) && (!compressed_marked || take(entry.compressed_size)) &&
         (!offset_marked || take(entry.header_offset));
}

// What stops an entry's data from being read, judged from its header alone.
std::string HeaderProblem(const ZipEntry& entry) {
  if (entry.flags & kFlagEncrypted) return "it is encrypted";
  if (entry.method != 0 && entry.method != 8) return "it uses compression method " + std::to_string(entry.method);
  if (entry.method == 0 && entry.compressed_size != entry.size) return "its stored sizes disagree";
  return {};
}

// A local header's 32-bit field agrees with the directory's value when it holds it, or when it
// holds the ZIP64 marker, or (with a data descriptor following the data) nothing yet.
bool Agrees(std::uint32_t local, std::uint64_t central, bool descriptor) {
  return local == central || local == kMarker32 || (descriptor && local == 0);
}

// Finds the entry's data behind its local header; the header must agree with the directory.
void LocateData(const ArchiveFile& archive, ZipEntry& entry, std::uint64_t data_limit) {
  std::uint8_t header[kLocalHeaderSize];
  if (entry.header_offset > data_limit || !archive.ReadAt(entry.header_offset, header, sizeof header) ||
      Get32(header) != kLocalSignature) {
    entry.problem = "its local header is missing";
    return;
  }
  const bool descriptor = Get16(header + 6) & kFlagDataDescriptor;
  if (Get16(header + 8) != entry.method || !Agrees(Get32(header + 14), entry.crc, descriptor) ||
      !Agrees(Get32(header + 18), entry.compressed_size, descriptor) ||
      !Agrees(Get32(header + 22), entry.size, descriptor)) {
    entry.problem = "its local header disagrees with the directory";
    return;
  }
  entry.data_offset = entry.header_offset + kLocalHeaderSize + Get16(header + 26) + Get16(header + 28);
  if (entry.data_offset > data_limit || entry.compressed_size > data_limit - entry.data_offset) {
    entry.problem = "its data runs past the end of the archive";
    entry.data_offset = 0;
    return;
  }
  if (entry.problem.empty()) entry.problem = HeaderProblem(entry);
}

Text NameAt(const ArchiveFile& archive, std::uint64_t offset, std::size_t length, bool* ok) {
  std::string bytes(length, '\0');
  *ok = archive.ReadAt(offset, bytes.data(), length);
  return FromUtf8(bytes);
}

// Where the central directory lies and how many records it holds, as the end records say.
struct DirectoryPlace {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // where the directory must end: the first end record
};

// The ZIP64 end record a ZIP64 locator just before the end record at `end_offset` points to.
std::optional<DirectoryPlace> ReadZip64End(const ArchiveFile& archive, std::uint64_t end_offset, std::string& why) {
  std::uint8_t locator[kZip64LocatorSize];
  if (end_offset < kZip64LocatorSize || !archive.ReadAt(end_offset - kZip64LocatorSize, locator, sizeof locator) ||
      Get32(locator) != kZip64LocatorSignature) {
    why = "its end record marks ZIP64 values but no ZIP64 end record is found";
    return std::nullopt;
  }
  const std::uint64_t at = Get64(locator + 8);
  std::uint8_t record[kZip64EndSize];
  if (Get32(locator + 4) != 0 || Get32(locator + 16) > 1) {
    why = "it is split over several disks";
    return std::nullopt;
  }
  if (end_offset < kZip64LocatorSize + kZip64EndSize || at > end_offset - kZip64LocatorSize - kZip64EndSize ||
      !archive.ReadAt(at, record, sizeof record) ||
      Get32(record) != kZip64EndSignature) {
    why = "its ZIP64 end record is missing";
    return std::nullopt;
  }
  if (Get32(record + 16) != 0 || Get32(record + 20) != 0 || Get64(record + 24) != Get64(record + 32)) {
    why = "it is split over several disks";
    return std::nullopt;
  }
  return DirectoryPlace{Get64(record + 32), Get64(record + 40), Get64(record + 48), at};
}

// The directory the end record at `end_offset` names, or an error text in `why`.
std::optional<DirectoryPlace> ReadEndRecord(const ArchiveFile& archive, std::uint64_t end_offset, std::string& why) {
  std::uint8_t end[kEndRecordSize];
  if (!archive.ReadAt(end_offset, end, sizeof end)) {
    why = "its end record cannot be read";
    return std::nullopt;
  }
  DirectoryPlace place{Get16(end + 10), Get32(end + 12), Get32(end + 16), end_offset};
  const bool zip64 = Get16(end + 8) == kMarker16 || place.count == kMarker16 || place.size == kMarker32 ||
                     place.offset == kMarker32;
  if (zip64) {
    const auto place64 = ReadZip64End(archive, end_offset, why);
    if (!place64) return std::nullopt;
    place = *place64;
  } else if (Get16(end + 4) != 0 || Get16(end + 6) != 0 || Get16(end + 8) != place.count) {
    why = "it is split over several disks";
    return std::nullopt;
  }
  if (place.offset > place.end || place.size > place.end - place.offset) {
    why = "its directory runs past its end record";
    return std::nullopt;
  }
  // Every record takes 46 bytes at least: a count beyond that is a lie, and must not size anything.
  if (place.count > place.size / kCentralHeaderSize) {
    why = "its directory is too small for the entries it counts";
    return std::nullopt;
  }
  return place;
}

// The end record's offset: the last signature whose comment fits in the file, searching back over
// a comment of up to 65535 bytes and some junk behind it.
std::optional<std::uint64_t> FindEndRecord(const ArchiveFile& archive) {
  if (archive.Size() < kEndRecordSize) return std::nullopt;
  const std::uint64_t tail = std::min<std::uint64_t>(archive.Size(), kEndRecordSize + 0xFFFF + kJunkAllowed);
  std::vector<std::uint8_t> bytes(tail);
  const std::uint64_t start = archive.Size() - tail;
  if (!archive.ReadAt(start, bytes.data(), bytes.size())) return std::nullopt;
  for (std::size_t at = bytes.size() - kEndRecordSize + 1; at-- > 0;) {
    if (Get32(&bytes[at]) == kEndSignature && Get16(&bytes[at + 20]) <= bytes.size() - at - kEndRecordSize)
      return start + at;
  }
  return std::nullopt;
}

// Refuses an archive in which one entry's header or data lies inside another's: no writer makes
// one, and it lets a small archive claim its data many times over.
std::string Overlap(const std::vector<ZipEntry>& entries) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].data_offset != 0) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return entries[a].header_offset < entries[b].header_offset; });
  for (std::size_t k = 1; k < order.size(); ++k) {
    const ZipEntry& before = entries[order[k - 1]];
    if (entries[order[k]].header_offset < before.data_offset + before.compressed_size) {
      const auto [first, second] = std::minmax(order[k - 1], order[k]);
      return "its entries " + std::to_string(first + 1) + " and " + std::to_string(second + 1) + " overlap";
    }
  }
  return {};
}

// The central directory named by the end record, or an error text.
std::string ReadCentral(const ArchiveFile& archive, const DirectoryPlace& place, std::vector<ZipEntry>& entries) {
  std::vector<std::uint8_t> directory(place.size);
  if (!archive.ReadAt(place.offset, directory.data(), directory.size())) return "its directory cannot be read";
  std::size_t at = 0;
  for (std::uint64_t i = 0; i < place.count; ++i) {
    const auto damaged = [i] { return "its directory is damaged at entry " + std::to_string(i + 1); };
    if (at + kCentralHeaderSize > directory.size() || Get32(&directory[at]) != kCentralSignature) return damaged();
    const std::uint8_t* h = &directory[at];
    const std::size_t name_length = Get16(h + 28), extra_length = Get16(h + 30);
    const std::size_t record = kCentralHeaderSize + name_length + extra_length + Get16(h + 32);
    if (at + record > directory.size()) return damaged();
    ZipEntry entry;
    entry.flags = Get16(h + 8);
    entry.method = Get16(h + 10);
    entry.crc = Get32(h + 16);
    entry.compressed_size = Get32(h + 20);
    entry.size = Get32(h + 24);
    entry.external_attributes = Get32(h + 38);
    entry.header_offset = Get32(h + 42);
    entry.name = FromUtf8(std::string(reinterpret_cast<const char*>(h + kCentralHeaderSize), name_length));
    const std::uint8_t* extra = h + kCentralHeaderSize + name_length;
    entry.modified = ModifiedTime(extra, extra_length);
    if (!TakeZip64Values(extra, extra_length, entry, Get32(h + 24) == kMarker32, Get32(h + 20) == kMarker32,
                         Get32(h + 42) == kMarker32))
      return damaged() + ": a ZIP64 value it marks is missing";
    if (Get16(h + 34) != 0 && Get16(h + 34) != kMarker16) return "it is split over several disks";
    LocateData(archive, entry, place.offset);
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
    entry.header_offset = at;
    bool ok = false;
    entry.name = NameAt(archive, at + kLocalHeaderSize, Get16(header + 26), &ok);
    std::vector<std::uint8_t> extra(Get16(header + 28));
    ok = ok && archive.ReadAt(at + kLocalHeaderSize + Get16(header + 26), extra.data(), extra.size());
    if (ok) entry.modified = ModifiedTime(extra.data(), extra.size());
    // A local ZIP64 field holds both sizes, the uncompressed one first.
    if (ok && (entry.size == kMarker32 || entry.compressed_size == kMarker32))
      ok = TakeZip64Values(extra.data(), extra.size(), entry, true, true, false);
    entry.data_offset = at + kLocalHeaderSize + Get16(header + 26) + Get16(header + 28);
    // A header still flagged for a data descriptor is the provisional one of an interrupted
    // write: its sizes are not known, so nothing behind it can be found either.
    if (!ok || (entry.flags & kFlagDataDescriptor)) {
      entry.problem = "its writing was interrupted";
      entries.push_back(std::move(entry));
      return;
    }
    // A ZIP64 size may be anything up to 2^64: compared so that it cannot wrap the sum round to
    // an offset behind this header, which would walk the same headers again without end.
    if (entry.data_offset > archive.Size() || entry.compressed_size > archive.Size() - entry.data_offset) {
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
  if (!end) {
    directory.problem = "it has no end record";
  } else if (const auto place = ReadEndRecord(archive, *end, directory.problem)) {
    directory.problem = ReadCentral(archive, *place, directory.entries);
  }
  if (directory.problem.empty()) {
    directory.problem = Overlap(directory.entries);
    if (!directory.problem.empty()) {
      directory.entries.clear();
      directory.refused = true;
    }
    return directory;
  }
  directory.entries.clear();
  WalkLocalHeaders(archive, directory.entries);
  directory.problem += directory.entries.empty() ? " and no entry could be found"
                                                 : ": its entries were read from their local headers";
  return directory;
}
