// The input side of one archive entry: opening the source file, the facts its headers carry
// (attributes, Unix times, DOS stamp), reading its bytes with their CRC-32, and the choice
// between storing and deflating. Writing headers and data is the archive writer's part.
#pragma once

#include <cstdint>

#include "platform/device.h"
#include "platform/file.h"
#include "platform/text.h"
#include "zip/archive_writer.h"

struct FileFacts {
  std::uint32_t external_attributes = 0;
  std::uint32_t size = 0;
  std::int64_t access_time = 0;
  std::int64_t modification_time = 0;
  std::int64_t creation_time = 0;
  std::uint32_t dos_stamp = 0;
};

struct EntrySource {
  File file;
  std::int32_t stated_size = 0;
  std::uint32_t bytes_read = 0;
  std::uint32_t crc = 0;
  FileFacts facts;
  // A read of the source failed, or it grew to 4 GiB: the bytes read are not the file.
  bool read_failed = false;
  // The file as it was opened: any change of its bytes while it is read alters this.
  FileChangeStamp stamp;
  // Set by CloseEntrySource: the bytes read differ in number from the size the file had when it
  // was opened, or the file changed meanwhile (its size or modification time moved, or only its
  // change time did and it no longer holds the bytes read). Someone wrote to it; the bytes read
  // may be torn. A change of its mode, access time or links alone leaves it unset.
  bool changed = false;
};

// External attribute bits beyond the MS-DOS attribute byte (Unix st_mode in the high half).
constexpr std::uint32_t kUnixRegularFile = 0x80000000;
constexpr std::uint32_t kUnixDirectory = 0x40000000;
constexpr std::uint32_t kUnixOwnerRead = 0x01000000;
constexpr std::uint32_t kUnixOwnerWrite = 0x00800000;
constexpr std::uint32_t kUnixOwnerExecute = 0x00400000;

// Opens the file for reading (others may read it, nobody may write it) and reads its facts.
// Ok or CannotOpen; on CannotOpen no file is left open. On the current device, or on the one
// given (what a thread of its own must use).
ArchiveResult OpenEntrySource(EntrySource& source, TextView path);
ArchiveResult OpenEntrySource(EntrySource& source, const Device& device, TextView path);
ArchiveResult ReadFileFacts(File& file, FileFacts* facts);

// Up to `capacity` bytes of the source, counted and added to its CRC; 0 once the input has
// ended, at the end of the file or after a failed read (which is remembered in read_failed).
std::uint32_t ReadEntrySource(EntrySource& source, unsigned char* buffer, std::uint32_t capacity);

// Gives the number of bytes it wrote.
using EntryWriteFn = std::uint32_t (*)(void* writer, const unsigned char* bytes,
                                       std::uint32_t length);
// Copies the rest of the source through `buffer` (16384 bytes) to `write`; false at the first
// short write. `*copied` is the number of bytes copied.
bool CopyStored(EntrySource& source, unsigned char* buffer, EntryWriteFn write, void* writer,
                std::uint32_t* copied);

// Closes the source file; the stated size becomes the bytes read, and `changed` tells
// whether the file changed while it was read.
void CloseEntrySource(EntrySource& source);

// True when the entry name ends in a suffix of an already compressed format.
bool IsStoredSuffix(TextView name);

std::int64_t MakeUnixTime(FileTime time);
// Last-write time in MS-DOS form, time in the low 16 bits and date in the high 16; UTC.
std::uint32_t MakeDosStamp(FileTime time);
