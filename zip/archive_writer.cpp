// The archive writer: a new file beside the target, renamed over it once complete; local headers
// patched in place after the data; the central directory and the end record; and the recovery
// that keeps an archive readable after a failed add. Record layouts are in archive_records.cpp,
// entry input in entry_input.cpp.
#include "zip/archive_writer.h"

#include <algorithm>
#include <new>
#include <vector>

#include "platform/file.h"
#include "platform/replace.h"
#include "zip/archive_records.h"
#include "zip/archive_writer_steps.h"
#include "zip/archive_writer_testing.h"
#include "zip/deflate/deflate_encoder.h"
#include "zip/entry_input.h"

struct ArchiveWriter {
  // The archive is written to a new file beside its path and takes the path only once it is
  // complete and closed, so a file already there stays whole until then; it is held open
  // sharing nothing so nobody else writes it meanwhile.
  FileReplacement replacement;
  File& file() { return replacement.file(); }
  std::uint32_t position = 0;
  std::vector<CentralEntry> entries;
  unsigned char data_buffer[kDeflateBufferSize];
  DeflateEncoder* encoder = nullptr;
  EntrySource source;
  std::uint32_t data_size = 0;

  // Where the file's own position is, as far as the writer has moved it.
  std::uint64_t file_offset = 0;
  // Bytes that must stay available for the close: the central directory with the entry being
  // added, and the end record. No write may eat into them.
  std::uint64_t reserved = 0;
  std::uint64_t directory_size = 0;
  // output_fn could not hand the entry's bytes to the file.
  bool data_failed = false;
  // A failed add left bytes behind the position; the close cuts them off.
  bool rewound = false;
  std::uint64_t max_size = kArchiveSizeLimit;
  std::uint32_t max_entries = kArchiveEntryLimit;
};

namespace {

std::uint32_t ArchiveWrite(ArchiveWriter& w, const void* bytes, std::uint32_t length) {
  if (w.file_offset + length + w.reserved > w.max_size) {
    return 0;
  }
  const auto written = static_cast<std::uint32_t>(w.file().Write(bytes, length));
  w.file_offset += written;
  return written;
}

void ArchiveSeek(ArchiveWriter& w, std::uint32_t offset) {
  w.file().Seek(offset);
  w.file_offset = offset;
}

bool WriteRecord(ArchiveWriter& w, const unsigned char* record, std::size_t length) {
  return ArchiveWrite(w, record, static_cast<std::uint32_t>(length)) == length;
}

bool WriteLocalHeader(ArchiveWriter& w, const CentralEntry& entry) {
  unsigned char record[kMaxRecordSize];
  return WriteRecord(w, record, SerializeLocalHeader(entry, record));
}

bool WriteCentralHeader(ArchiveWriter& w, const CentralEntry& entry) {
  unsigned char record[kMaxRecordSize];
  return WriteRecord(w, record, SerializeCentralHeader(entry, record));
}

bool WriteEndRecord(ArchiveWriter& w, std::uint16_t count, std::uint32_t size,
                    std::uint32_t offset) {
  unsigned char record[kEndRecordSize];
  return WriteRecord(w, record, SerializeEndRecord(count, size, offset, record));
}

std::uint32_t WriteStored(void* owner, const unsigned char* bytes, std::uint32_t length) {
  return ArchiveWrite(*static_cast<ArchiveWriter*>(owner), bytes, length);
}

// Behind the encoder's output_fn. The count is cleared only when every byte went out: a partly
// written buffer is a failed entry, and the encoder must learn of it.
std::uint32_t WriteDeflated(void* owner, const unsigned char* bytes, std::uint32_t* count) {
  if (*count == 0) {
    return 0;
  }
  auto& w = *static_cast<ArchiveWriter*>(owner);
  const std::uint32_t written = ArchiveWrite(w, bytes, *count);
  if (written == *count) {
    *count = 0;
  } else {
    w.data_failed = true;
  }
  return written;
}

std::uint32_t ReadSource(void* owner, unsigned char* buffer, std::uint32_t capacity) {
  return ReadEntrySource(static_cast<ArchiveWriter*>(owner)->source, buffer, capacity);
}

// Forgets a failed entry: the next entry's local header goes where this one's began, so every
// recorded offset stays true, and the close cuts off whatever the failed entry left behind.
ArchiveResult Rewind(ArchiveWriter& w, std::uint32_t entry_offset, ArchiveResult result) {
  w.position = entry_offset;
  ArchiveSeek(w, entry_offset);
  w.rewound = true;
  w.reserved = 0;
  return result;
}

// A name that a reader unpacks inside its own folder: not absolute ("/x", or "\\x" before the
// slashes), no drive letter ("C:x"), and no ".." component that climbs out.
bool IsRelativeInside(TextView name) {
  if (name.front() == u'/') {
    return false;
  }
  if (name.size() >= 2 && name[1] == u':' &&
      ((name[0] >= u'A' && name[0] <= u'Z') || (name[0] >= u'a' && name[0] <= u'z'))) {
    return false;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find(u'/', start);
    if (end == TextView::npos) end = name.size();
    if (name.substr(start, end - start) == u"..") {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Ends the writer. A complete archive takes the path; anything else is forgotten and the path
// keeps what it held.
ArchiveResult Finish(ArchiveWriter* writer, ArchiveResult result) {
  ArchiveWriter& w = *writer;
  if (result == ArchiveResult::Ok && !w.replacement.Commit()) {
    result = ArchiveResult::WriteFailed;
  }
  w.replacement.Discard();
  DestroyDeflateEncoder(w.encoder);
  delete writer;
  return result;
}

bool HasNonAscii(TextView name) {
  for (const char16_t c : name) {
    if (c >= 0x80) {
      return true;
    }
  }
  return false;
}

}  // namespace

const char* ArchiveResultName(ArchiveResult result) {
  switch (result) {
    case ArchiveResult::Ok:
      return "Ok";
    case ArchiveResult::CannotOpen:
      return "CannotOpen";
    case ArchiveResult::WriteFailed:
      return "WriteFailed";
    case ArchiveResult::BadArgument:
      return "BadArgument";
  }
  return "unknown result";
}

void ArchiveSetLimitsForTesting(ArchiveHandle handle, std::uint64_t max_size,
                                std::uint32_t max_entries) {
  handle->max_size = max_size;
  handle->max_entries = max_entries;
}

ArchiveHandle ArchiveCreate(TextView path) {
  auto* writer = new (std::nothrow) ArchiveWriter;
  if (writer == nullptr) {
    return nullptr;
  }
  if (!writer->replacement.Begin(path)) {
    delete writer;
    return nullptr;
  }
  return writer;
}

ArchiveResult PrepareEntryName(TextView entry_name, EntryName* name) {
  name->working = Text(entry_name);
  Text& working = name->working;
  if (working.empty()) {
    return ArchiveResult::BadArgument;
  }
  for (char16_t& c : working) {
    if (c == u'\\') {
      c = u'/';
    }
  }
  if (!IsRelativeInside(working)) {
    return ArchiveResult::BadArgument;
  }
  name->utf8 = ToUtf8(working);
  if (name->utf8.size() > kMaxNameBytes) {
    return ArchiveResult::BadArgument;
  }
  name->method = IsStoredSuffix(working) ? kMethodStored : kMethodDeflated;
  return ArchiveResult::Ok;
}

CentralEntry NewCentralEntry(const EntryName& name, const EntrySource& source) {
  CentralEntry entry{};
  entry.version_made_by = kVersionMadeBy;
  entry.version_needed = kVersionNeeded;
  // Plain ASCII names keep the flags as they always were; others say they are UTF-8, or readers
  // take them for an old DOS code page.
  const std::uint16_t name_flag = HasNonAscii(name.working) ? kFlagUtf8Name : 0;
  entry.flags = kFlagSizesFollow | name_flag;
  entry.method = name.method;
  const FileFacts& facts = source.facts;
  entry.dos_stamp = facts.dos_stamp;
  entry.external_attributes = facts.external_attributes;
  entry.crc = 0;
  const std::int32_t stated = source.stated_size;
  entry.compressed_size =
      name.method == kMethodStored && stated >= 0 ? static_cast<std::uint32_t>(stated) : 0;
  entry.uncompressed_size = static_cast<std::uint32_t>(stated);
  entry.name_length = static_cast<std::uint16_t>(name.utf8.size());
  std::copy(name.utf8.begin(), name.utf8.end(), entry.name);
  entry.local_extra_length = kLocalExtraSize;
  entry.central_extra_length = kCentralExtraSize;
  BuildExtraFields(entry, facts.modification_time, facts.access_time, facts.creation_time);
  return entry;
}

// A count of 0xFFFF in the end record reads as the large-archive escape to many readers.
bool ArchiveHasRoom(const ArchiveWriter& w) { return w.entries.size() < w.max_entries; }

ArchiveResult ArchiveBeginEntry(ArchiveWriter& w, CentralEntry& entry) {
  entry.local_header_offset = w.position;
  w.data_size = 0;
  w.data_failed = false;
  const std::uint32_t directory_record = kCentralHeaderSize + entry.name_length + kCentralExtraSize;
  w.reserved = w.directory_size + directory_record + kEndRecordSize;
  if (!WriteLocalHeader(w, entry)) {
    return Rewind(w, entry.local_header_offset, ArchiveResult::WriteFailed);
  }
  w.position += kLocalHeaderSize + entry.name_length + kLocalExtraSize;
  return ArchiveResult::Ok;
}

bool ArchiveWriteEntryData(ArchiveWriter& w, const unsigned char* bytes, std::uint32_t length) {
  return ArchiveWrite(w, bytes, length) == length;
}

EntryData SourceOutcome(const EntrySource& source, bool written, std::uint32_t size,
                        std::uint16_t flags) {
  EntryData data;
  data.written = written;
  data.size = size;
  data.flags = flags;
  data.source_whole = !source.read_failed && !source.changed;
  data.crc = source.crc;
  data.bytes_read = source.bytes_read;
  return data;
}

ArchiveResult ArchiveEndEntry(ArchiveWriter& w, CentralEntry& entry, const EntryData& data) {
  const std::uint32_t entry_offset = entry.local_header_offset;
  w.position += data.size;
  if (!data.written) {
    return Rewind(w, entry_offset, ArchiveResult::WriteFailed);
  }
  // A source that could not be read to its end, or that changed while it was read, would make
  // an entry that looks good and is not the file: a torn entry is worse than none.
  if (!data.source_whole) {
    return Rewind(w, entry_offset, ArchiveResult::CannotOpen);
  }
  entry.crc = data.crc;
  entry.uncompressed_size = data.bytes_read;
  entry.compressed_size = data.size;
  entry.flags = static_cast<std::uint16_t>(data.flags & ~kFlagSizesFollow);
  ArchiveSeek(w, entry.local_header_offset);
  const bool patched = WriteLocalHeader(w, entry);
  ArchiveSeek(w, w.position);
  if (!patched) {
    return Rewind(w, entry_offset, ArchiveResult::WriteFailed);
  }
  try {
    w.entries.push_back(entry);
  } catch (const std::bad_alloc&) {
    return Rewind(w, entry_offset, ArchiveResult::WriteFailed);
  }
  w.directory_size += kCentralHeaderSize + entry.name_length + kCentralExtraSize;
  w.reserved = 0;
  return ArchiveResult::Ok;
}

ArchiveResult ArchiveAddFile(ArchiveHandle handle, TextView entry_name, TextView source_path) {
  if (handle == nullptr) {
    return ArchiveResult::BadArgument;
  }
  ArchiveWriter& w = *handle;
  EntryName name;
  if (PrepareEntryName(entry_name, &name) != ArchiveResult::Ok || !ArchiveHasRoom(w)) {
    return ArchiveResult::BadArgument;
  }
  const ArchiveResult opened = OpenEntrySource(w.source, source_path);
  if (opened != ArchiveResult::Ok) {
    return opened;
  }
  CentralEntry entry = NewCentralEntry(name, w.source);
  const ArchiveResult begun = ArchiveBeginEntry(w, entry);
  if (begun != ArchiveResult::Ok) {
    CloseEntrySource(w.source);
    return begun;
  }
  bool data_ok;
  std::uint16_t flags = entry.flags;
  if (name.method == kMethodStored) {
    std::uint32_t copied = 0;
    data_ok = CopyStored(w.source, w.data_buffer, WriteStored, &w, &copied);
    w.data_size = data_ok ? copied : 0;
  } else {
    const DeflateBinding binding{&w, ReadSource, WriteDeflated, w.data_buffer};
    std::uint32_t compressed = 0;
    const std::uint32_t code = deflate_entry(&w.encoder, binding, &flags, &compressed);
    w.data_size = compressed;
    data_ok = code == kDeflateOk && !w.data_failed;
  }
  CloseEntrySource(w.source);
  return ArchiveEndEntry(w, entry, SourceOutcome(w.source, data_ok, w.data_size, flags));
}

ArchiveResult ArchiveClose(ArchiveHandle handle) {
  if (handle == nullptr) {
    return ArchiveResult::BadArgument;
  }
  ArchiveWriter& w = *handle;
  const std::uint32_t start = w.position;
  std::uint32_t count = 0;
  bool failed = false;
  for (const CentralEntry& entry : w.entries) {
    if (!failed && !WriteCentralHeader(w, entry)) {
      failed = true;
    }
    w.position += kCentralHeaderSize + entry.name_length + kCentralExtraSize;
    count += 1;
  }
  w.entries.clear();
  w.entries.shrink_to_fit();
  ArchiveResult result = ArchiveResult::WriteFailed;
  if (!failed && WriteEndRecord(w, static_cast<std::uint16_t>(count), w.position - start, start)) {
    w.position += kEndRecordSize;
    result = ArchiveResult::Ok;
    if (w.rewound && !w.file().Truncate()) {
      result = ArchiveResult::WriteFailed;
    }
  }
  return Finish(handle, result);
}

void ArchiveDiscard(ArchiveHandle handle) {
  if (handle != nullptr) {
    Finish(handle, ArchiveResult::WriteFailed);
  }
}

ArchiveResult ScopedArchive::Close() {
  const ArchiveHandle handle = handle_;
  handle_ = nullptr;
  return ArchiveClose(handle);
}
