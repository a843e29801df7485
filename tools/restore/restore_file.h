// Puts one original back on the device so that a failure at any point leaves the file there as
// it was: the copy is written beside it under a temporary name, synced, read back and checked
// against the copy's size and CRC-32, and only then renamed over it.
#pragma once

#include <string>

#include "platform/text.h"
#include "tools/restore/zip_directory.h"

// The temporary file's name, in the target's folder. One left behind by a killed restore is
// removed by the next restore into that folder.
constexpr char16_t kRestoreTempName[] = u"~kivano-restore.tmp";

// Empty when the target now holds the entry's bytes; else why it still holds what it held.
std::string RestoreFile(const ArchiveFile& archive, const ZipEntry& entry, TextView target);

// For tests only: KIVANO_RESTORE_STOP_AT_STEP=N kills this process (SIGKILL, as a power cut or
// a killed task would end it) when it reaches the N-th step of the restore, counting from 1 over
// every file restored. A file passes six steps: temporary file created, first bytes written, all
// bytes written, synced, checked, renamed.
constexpr int kRestoreStepsPerFile = 6;
