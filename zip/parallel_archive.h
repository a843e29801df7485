// Adding many files to one archive with their compression spread over threads. Entries are
// compressed side by side and written in the order given, so the archive is byte for byte the
// one ArchiveAddFile would write one entry after the other.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "platform/text.h"
#include "zip/archive_writer.h"

struct ArchiveAddRequest {
  Text entry_name;
  Text source_path;
};

// Compressed bytes that may wait in memory for their turn to be written, whatever the entries:
// on top of this, each thread has its encoder.
constexpr std::size_t kParallelDataLimit = std::size_t{4} << 20;

// Called on the caller's thread, once per request and in their order, with its add's result.
using ArchiveAddReport = std::function<void(std::size_t index, ArchiveResult result)>;

// Adds every request to the archive in order, as ArchiveAddFile would, with up to `threads`
// entries compressed at once; with 1, everything happens on the caller's thread. Stored entries
// are copied by the caller's thread when their turn comes. After the first WriteFailed nothing
// more is read or written: the requests after it are reported WriteFailed. Gives Ok, or
// WriteFailed when that happened.
//
// The threads open their sources on the device current at the call (platform/device.h), whose
// handle they hold until they end: making another device current meanwhile changes nothing
// for them.
//
// Only deflated entries go to the threads, each compressing into blocks of kParallelDataLimit
// shared by all: an entry waits for blocks while the others hold them, except the one being
// written, which always has some. One huge entry thus holds the others back but never lets
// their output pile up.
ArchiveResult ArchiveAddFiles(ArchiveHandle handle, const std::vector<ArchiveAddRequest>& requests,
                              unsigned threads, const ArchiveAddReport& report);
