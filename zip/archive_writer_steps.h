// The steps of one add inside the archive writer, shared by ArchiveAddFile, which reads and
// writes an entry on the caller's thread, and by ArchiveAddFiles (parallel_archive.h), which
// compresses entries on other threads and hands their bytes to these steps in order. Not for
// use outside zip/.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text.h"
#include "zip/archive_records.h"
#include "zip/archive_writer.h"
#include "zip/entry_input.h"

// An entry name as the archive will hold it.
struct EntryName {
  Text working;      // backslashes made slashes
  std::string utf8;  // the bytes written to the headers
  std::uint16_t method = 0;
};

// Checks a caller's entry name and works out its method: BadArgument for an empty name, one
// longer than the headers hold, or one that would unpack outside the reader's folder (an
// absolute path, a drive letter, a ".." component); Ok otherwise.
ArchiveResult PrepareEntryName(TextView entry_name, EntryName* name);

// The central entry of a source just opened, before its offset, CRC and sizes are known.
CentralEntry NewCentralEntry(const EntryName& name, const EntrySource& source);

// False once the archive holds the most entries it may.
bool ArchiveHasRoom(const ArchiveWriter& w);

// Writes the provisional local header at the archive's position, which becomes the entry's
// offset. Ok or WriteFailed; after WriteFailed the entry is already forgotten.
ArchiveResult ArchiveBeginEntry(ArchiveWriter& w, CentralEntry& entry);

// Appends entry data; false when the archive did not take every byte.
bool ArchiveWriteEntryData(ArchiveWriter& w, const unsigned char* bytes, std::uint32_t length);

// How the data of an entry went.
struct EntryData {
  bool written = false;     // every byte reached the archive and the encoder succeeded
  std::uint32_t size = 0;   // bytes of entry data in the archive
  std::uint16_t flags = 0;  // the flags word after the data (deflate sets its level bit)
  // What the source gave: every byte of the file as it was opened, or not.
  bool source_whole = false;
  std::uint32_t crc = 0;
  std::uint32_t bytes_read = 0;
};

// The data's outcome for a source that has been closed.
EntryData SourceOutcome(const EntrySource& source, bool written, std::uint32_t size,
                        std::uint16_t flags);

// Completes the entry begun by ArchiveBeginEntry: patches its local header and lists it, or
// forgets it (WriteFailed when its data did not reach the archive, CannotOpen when the source
// was not read whole).
ArchiveResult ArchiveEndEntry(ArchiveWriter& w, CentralEntry& entry, const EntryData& data);
