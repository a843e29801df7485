// Reading one archive entry's source: its facts, its bytes and their CRC, and the store list.
// The archive layout that uses them is in archive_writer.cpp.
#include "zip/entry_input.h"

#include <memory>
#include <utility>

#include "zip/crc32.h"

namespace {

constexpr std::int64_t kUnixEpochAsFileTime = 116444736000000000;
constexpr std::int64_t kFileTimeTicksPerSecond = 10000000;
constexpr std::uint32_t kDosAttributeBits =
    kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrDirectory | kAttrArchive;

constexpr char16_t kStoreList[][5] = {u".Z", u".zip", u".zoo", u".arc",
                                      u".lzh", u".arj", u".gz", u".tgz"};

struct CalendarFields {
  std::int64_t year;
  unsigned month;
  unsigned day;
  unsigned hour;
  unsigned minute;
  unsigned second;
};

// Splits a file time into its UTC calendar fields (proleptic Gregorian, no time zone).
CalendarFields SplitFileTime(FileTime time) {
  const std::uint64_t seconds = time / kFileTimeTicksPerSecond;
  const std::uint64_t second_of_day = seconds % 86400;
  // Days since 0000-03-01 (1601-01-01 is day 584694), which puts the leap day at the end of
  // each counted year.
  const std::int64_t days = static_cast<std::int64_t>(seconds / 86400) + 584694;
  const std::int64_t era = days / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t month_index = (5 * day_of_year + 2) / 153;
  CalendarFields fields{};
  fields.day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
  fields.month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
  fields.year = year_of_era + era * 400 + (fields.month <= 2 ? 1 : 0);
  fields.hour = static_cast<unsigned>(second_of_day / 3600);
  fields.minute = static_cast<unsigned>(second_of_day / 60 % 60);
  fields.second = static_cast<unsigned>(second_of_day % 60);
  return fields;
}

bool ReadAt(File& file, std::uint64_t offset, void* bytes, std::size_t count) {
  if (!file.Seek(offset)) {
    return false;
  }
  const auto n = file.Read(bytes, count);
  return n && *n == count;
}

std::uint32_t LittleEndian32(const unsigned char* b) {
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// An MS-DOS stub that points at a PE, NE, LE or nested MZ header marks an executable image.
bool IsExecutableImage(File& file, std::uint32_t size) {
  unsigned char magic[2] = {};
  unsigned char field[4] = {};
  ReadAt(file, 0, magic, sizeof magic);
  ReadAt(file, 60, field, sizeof field);
  const std::uint32_t header = LittleEndian32(field);
  if (magic[0] != 0x4D || magic[1] != 0x5A || !(size > header + 52)) {
    return false;
  }
  unsigned char signature[4] = {};
  ReadAt(file, header, signature, sizeof signature);
  const std::uint32_t s = LittleEndian32(signature);
  return s == 0x00004550 || s == 0x0000454E || s == 0x0000454C || s == 0x00005A4D;
}

}  // namespace

std::int64_t MakeUnixTime(FileTime time) {
  return (static_cast<std::int64_t>(time) - kUnixEpochAsFileTime) / kFileTimeTicksPerSecond;
}

std::uint32_t MakeDosStamp(FileTime time) {
  const CalendarFields f = SplitFileTime(time);
  const std::uint32_t dos_time = f.hour * 2048 + (f.minute & 0x3F) * 32 + ((f.second / 2) & 0x1F);
  const std::uint32_t dos_date =
      static_cast<std::uint32_t>((f.year - 1980) * 512 + (f.month & 0x0F) * 32 + (f.day & 0x1F)) &
      0xFFFF;
  return dos_time + dos_date * 65536;
}

ArchiveResult ReadFileFacts(File& file, FileFacts* facts) {
  const auto info = file.Info();
  const auto size = file.Size();
  if (!info || !size) {
    return ArchiveResult::CannotOpen;
  }
  // Sizes and offsets in the archive are 32-bit; a larger file cannot be described truthfully.
  if (*size > 0xFFFFFFFFu) {
    return ArchiveResult::CannotOpen;
  }
  const std::uint32_t attributes = info->attributes;
  std::uint32_t external = attributes & kDosAttributeBits;
  external |= (attributes & kAttrDirectory) != 0 ? kUnixDirectory : kUnixRegularFile;
  external |= kUnixOwnerRead;
  if ((attributes & kAttrReadOnly) == 0) {
    external |= kUnixOwnerWrite;
  }
  facts->size = static_cast<std::uint32_t>(*size);
  if (facts->size > 40 && IsExecutableImage(file, facts->size)) {
    external |= kUnixOwnerExecute;
  }
  facts->external_attributes = external;
  facts->access_time = MakeUnixTime(info->access_time);
  facts->modification_time = MakeUnixTime(info->write_time);
  facts->creation_time = MakeUnixTime(info->creation_time);
  facts->dos_stamp = MakeDosStamp(info->write_time);
  return ArchiveResult::Ok;
}

ArchiveResult OpenEntrySource(EntrySource& source, TextView path) {
  return OpenEntrySource(source, *CurrentDevice(), path);
}

ArchiveResult OpenEntrySource(EntrySource& source, const Device& device, TextView path) {
  source.file.Close();
  source.crc = 0;
  source.stated_size = 0;
  source.bytes_read = 0;
  source.read_failed = false;
  source.changed = false;
  File file;
  if (file.TryOpen(device, path, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting) !=
      FileError::None) {
    return ArchiveResult::CannotOpen;
  }
  // The stamp before the facts: a change while they are read shows at the close too.
  const auto stamp = file.ChangeStamp();
  FileFacts facts;
  const ArchiveResult result = ReadFileFacts(file, &facts);
  if (result != ArchiveResult::Ok) {
    return result;
  }
  if (!stamp) {
    return ArchiveResult::CannotOpen;
  }
  if (!file.Seek(0)) {
    return ArchiveResult::CannotOpen;
  }
  source.file = std::move(file);
  source.facts = facts;
  source.stated_size = static_cast<std::int32_t>(facts.size);
  source.stamp = *stamp;
  return ArchiveResult::Ok;
}

std::uint32_t ReadEntrySource(EntrySource& source, unsigned char* buffer, std::uint32_t capacity) {
  if (source.read_failed || !source.file.IsOpen()) {
    return 0;
  }
  const auto n = source.file.Read(buffer, capacity);
  if (!n) {
    source.read_failed = true;
    return 0;
  }
  const auto count = static_cast<std::uint32_t>(*n);
  // A file that grows to 4 GiB while it is read cannot be described by 32-bit sizes.
  if (count > 0xFFFFFFFFu - source.bytes_read) {
    source.read_failed = true;
    return 0;
  }
  source.bytes_read += count;
  source.crc = Crc32Update(source.crc, buffer, count);
  return count;
}

bool CopyStored(EntrySource& source, unsigned char* buffer, EntryWriteFn write, void* writer,
                std::uint32_t* copied) {
  constexpr std::uint32_t kChunk = 16384;
  std::uint32_t total = 0;
  *copied = 0;
  for (;;) {
    const std::uint32_t n = ReadEntrySource(source, buffer, kChunk);
    if (n == 0) {
      break;
    }
    if (write(writer, buffer, n) < n) {
      return false;
    }
    total += n;
  }
  *copied = total;
  return true;
}

namespace {

// Whether the file holds, steadily, the bytes the source read: as many, with the same CRC.
bool HoldsWhatWasRead(EntrySource& source) {
  const auto before = source.file.ChangeStamp();
  if (!before || !source.file.Seek(0)) {
    return false;
  }
  constexpr std::size_t kChunk = 65536;
  const auto buffer = std::make_unique<unsigned char[]>(kChunk);
  std::uint64_t count = 0;
  std::uint32_t crc = 0;
  for (;;) {
    const auto n = source.file.Read(buffer.get(), kChunk);
    if (!n) {
      return false;
    }
    if (*n == 0) {
      break;
    }
    count += *n;
    crc = Crc32Update(crc, buffer.get(), static_cast<std::uint32_t>(*n));
  }
  return count == source.bytes_read && crc == source.crc && source.file.ChangeStamp() == before;
}

}  // namespace

void CloseEntrySource(EntrySource& source) {
  if (source.file.IsOpen()) {
    // The share mode keeps other openers from writing, but a writer that was there first, or
    // one that ignores share modes, can still change the file under us.
    const auto stamp_now = source.file.ChangeStamp();
    source.changed = source.bytes_read != source.facts.size || !stamp_now || stamp_now->size != source.facts.size ||
                     stamp_now->size != source.stamp.size || stamp_now->modified_ns != source.stamp.modified_ns;
    // Only the change time moved: a new mode, a read, a new link, none of which touches the
    // bytes, or a write whose writer put the modification time back. Reading the file again
    // tells which.
    if (!source.changed && stamp_now->changed_ns != source.stamp.changed_ns) {
      source.changed = !HoldsWhatWasRead(source);
    }
  }
  source.file.Close();
  source.stated_size = static_cast<std::int32_t>(source.bytes_read);
}

bool IsStoredSuffix(TextView name) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == TextView::npos) {
    return false;
  }
  const TextView suffix = name.substr(dot);
  for (const char16_t* stored : kStoreList) {
    if (EqualNoCase(suffix, stored)) {
      return true;
    }
  }
  return false;
}
