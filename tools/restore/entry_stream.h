// The uncompressed bytes of one archive entry, handed out in chunks while they are checked
// against the entry's size and CRC-32. Inflating is zlib's; nothing here writes files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tools/restore/zip_directory.h"

// Takes the next chunk of the entry's bytes; false stops the reading.
using ChunkSink = std::function<bool(const std::uint8_t* bytes, std::size_t count)>;

enum class EntryRead {
  Ok,          // every byte went to the sink; size and CRC-32 match the directory
  Damaged,     // the data cannot be read, does not inflate, or its size or CRC-32 is wrong
  SinkFailed,  // the sink refused a chunk
};

struct EntryReadResult {
  EntryRead outcome = EntryRead::Damaged;
  std::string problem;  // for Damaged: what is wrong
};

// Reads the entry's data from the archive, inflating it when it is deflated, and passes the
// bytes on in chunks of at most 64 KiB. The sink may already have had bytes when the damage
// shows: a caller that writes them somewhere must not trust that place until the result is Ok.
EntryReadResult ReadEntry(const ArchiveFile& archive, const ZipEntry& entry, const ChunkSink& sink);

// Up to `count` (at most 64) first bytes of the entry, inflating no more than that and reading at
// most 64 KiB of its data: enough to tell a packed image by its header, at a bounded cost whatever
// the entry holds. Nothing when they cannot be had that cheaply; unchecked against the CRC-32.
std::optional<std::string> PeekEntryHead(const ArchiveFile& archive, const ZipEntry& entry, std::size_t count);
