// A test seam of the archive writer: lower limits, so that the refusals at 4 GiB of archive and
// at 65534 entries can be reached without writing gigabytes. Not for use outside tests.
#pragma once

#include <cstdint>

#include "zip/archive_writer.h"

constexpr std::uint64_t kArchiveSizeLimit = 0xFFFFFFFF;
constexpr std::uint32_t kArchiveEntryLimit = 65534;

void ArchiveSetLimitsForTesting(ArchiveHandle handle, std::uint64_t max_size,
                                std::uint32_t max_entries);
