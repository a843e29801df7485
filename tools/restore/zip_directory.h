// The entries of a backup archive as its headers describe them: where each entry's data lies,
// how it is stored, its CRC-32, sizes and attributes. Reads the archive file by offset; inflating
// the data is entry_stream.h's work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

// The archive, a host file named by the user (not a device file), open for reading by offset.
class ArchiveFile {
 public:
  ArchiveFile() = default;
  ArchiveFile(const ArchiveFile&) = delete;
  ArchiveFile& operator=(const ArchiveFile&) = delete;
  ~ArchiveFile();

  // Gives an error text when the file cannot be opened or is not a regular file.
  std::optional<std::string> Open(const std::string& host_path);
  std::uint64_t Size() const { return size_; }
  // Reads exactly `count` bytes at `offset`; false when they are not all there.
  bool ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct ZipEntry {
  Text name;                   // the stored name, decoded from UTF-8, slashes as they stand
  std::uint16_t flags = 0;
  std::uint16_t method = 0;    // 0 stored, 8 deflated
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;      // uncompressed
  std::uint64_t header_offset = 0;  // of the local header
  std::uint64_t data_offset = 0;
  // The low byte is the MS-DOS attribute byte (0x01 read-only); the high half, when the writer
  // filled it, the Unix type and permission bits. 0 when the archive names none.
  std::uint32_t external_attributes = 0;
  // The last-write time the extended timestamp field keeps, in seconds since 1970, if it has one.
  std::optional<std::uint32_t> modified;
  std::string problem;         // empty when the data can be read; else why it cannot
};

struct ZipDirectory {
  std::vector<ZipEntry> entries;  // in the order of the archive's directory
  // Damage to the archive as a whole (its directory is missing or cut short). Entries may still
  // have been found by walking the local headers from the start.
  std::string problem;
  // The archive is not read at all (no entries): it is built in a way no backup archive is, such
  // as records whose data overlap, so nothing it claims can be trusted.
  bool refused = false;
};

// Lists the entries from the central directory (ZIP64 fields, data descriptors and comments as
// other writers put them); when there is no sound end record or directory, walks the local
// headers from the start instead (this program's writer always completes them in place, so each
// names its own sizes) and reports the archive as damaged. Reads the data of no entry.
ZipDirectory ReadZipDirectory(const ArchiveFile& archive);
