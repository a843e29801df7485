// Files and folders of the device by path: attributes, directory search, create and remove
// folders, copy and delete. Every operation takes device paths and reports like the phone does.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "platform/text.h"

// Attribute word of a path (kAttr* bits), or kInvalidAttributes when it cannot be read.
std::uint32_t GetFileAttributes(TextView device_path);

struct FindData {
  Text name;  // the entry's name alone
  std::uint32_t attributes = 0;
};

// Directory search. The pattern is a device path; only a last component of exactly "*.*" or
// "*" is expanded (to every entry of the folder but "." and ".."); anything else must name one
// entry exactly. Gives nothing when the search finds no entry or fails.
std::vector<FindData> FindFiles(TextView pattern);

bool CreateDirectory(TextView device_path);
// Pushes a folder's names to the disk (fsync of the folder), so that files created, renamed or
// deleted in it stay so after a power cut: a new folder needs this of its parent too. A
// trailing backslash is allowed. False when the folder is missing or the sync failed.
bool FlushFolder(TextView device_path);
// Removes an empty folder; a trailing backslash is allowed.
bool RemoveDirectory(TextView device_path);
// Copies a file, replacing the target unless fail_if_exists: the target gets the whole copy of
// one version of the source or stays as it was (replace.h).
bool CopyFile(TextView from, TextView to, bool fail_if_exists);
// Renames a file within the device, atomically replacing `to` when it is a file, so that a
// reader sees either the old or the new file and never a mix. A link at `to` is replaced, never
// written through. Fails when `from` is a folder or `to` is anything but a file or a link.
bool MoveFileReplace(TextView from, TextView to);
// Deletes a file (never a folder). A symbolic link is deleted as a file; its target stays.
bool DeleteFile(TextView device_path);
// True when the path is a symbolic link on the host (the phone has none; the emulation must not
// walk through one).
bool IsSymbolicLink(TextView device_path);
