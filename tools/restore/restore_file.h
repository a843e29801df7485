// Puts one original back on the device so that a failure at any point leaves the file there as
// it was: the copy is written to a new file beside it, synced, read back and checked against the
// copy's size and CRC-32, and only then put in its place.
#pragma once

#include <optional>
#include <string>

#include "platform/text.h"
#include "platform/file.h"
#include "tools/restore/zip_directory.h"

// Empty when the target now holds the entry's bytes; else why it still holds what it held.
// `held` is the file the caller holds open at the target, which the original replaces only while
// its change stamp is still `examined_as` (taken before it was examined) and whose permissions,
// owner, access list and user attributes it takes; without one, the target must still be
// missing, and the original gets the permissions the archive names (read-only, executable) on
// this process's default.
std::string RestoreFile(const ArchiveFile& archive, const ZipEntry& entry, TextView target, const File* held,
                        const std::optional<FileChangeStamp>& examined_as);

// The permissions a recreated original gets.
mode_t NewFileMode(const ZipEntry& entry);

// For tests only: KIVANO_RESTORE_STOP_AT_STEP=N kills this process (SIGKILL, as a power cut or
// a killed task would end it) when it reaches the N-th step of the restore, counting from 1 over
// every file restored. A file passes six steps: temporary file created, first bytes written, all
// bytes written, synced, checked, put in place. KIVANO_RESTORE_NAMED_TEMP=1 makes the temporary
// file a named one, as on a file system without nameless files.

constexpr int kRestoreStepsPerFile = 6;
