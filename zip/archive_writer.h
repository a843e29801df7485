// The ZIP archive writer's public interface: create an archive, add files to it, close it. How
// entries are read and compressed is behind it, in entry_input.h and deflate/.
//
// A typical use:
//
//   ArchiveHandle archive = ArchiveCreate(u"\\My Documents\\backup.zip");
//   ArchiveAddFile(archive, u"setup.exe", u"\\Temp\\setup.exe");
//   ArchiveAddFile(archive, u"Readme.txt", u"\\Temp\\log.txt");
//   ArchiveClose(archive);
//
// Every operation accepts a missing handle and then only returns BadArgument, so a caller that
// does not care about failures may call straight through without testing anything. A failed add
// leaves the archive as it was before that add: later adds and the close go on normally, and
// the closed archive lists exactly the entries whose add returned Ok.
//
// Paths are device paths (see platform/device.h). Entry names are wide texts; backslashes in
// them become slashes, and they are stored in UTF-8.
#pragma once

#include <cstdint>

#include "platform/text.h"

// The result of every archive operation, a 32-bit code.
enum class ArchiveResult : std::uint32_t {
  // The operation did what it was asked.
  Ok = 0x00000000,
  // The source file could not be opened, its facts could not be read, it is 4 GiB or larger,
  // reading its data failed, or it changed size while it was read; the entry was not added.
  CannotOpen = 0x00000200,
  // The archive file refused bytes (a header, the entry's data, the central directory or the
  // end record), the archive would reach 4 GiB, or the entry could not be compressed; the
  // entry was not added.
  WriteFailed = 0x00000400,
  // No handle, an empty entry name, a name longer than 259 bytes in UTF-8, a name that would
  // unpack outside the reader's folder (starting with "/" or "\", a drive letter such as "C:",
  // or a ".." component), or an archive that already holds the most entries it may (65534).
  BadArgument = 0x00010000,
};

// The name of a result as it reads in this header ("Ok", "CannotOpen", ...).
const char* ArchiveResultName(ArchiveResult result);

struct ArchiveWriter;
// One archive being written, from ArchiveCreate to ArchiveClose; null when there is none.
using ArchiveHandle = ArchiveWriter*;

// Starts an archive that ArchiveClose will put at `path`, replacing any file of that name. The
// archive is written to a new file in the same folder that has no name yet (a hidden one where
// the file system cannot do that), which takes the path only once ArchiveClose completes it:
// until then a file already at the path stays whole, held open for this writer alone so nobody
// else can open it. The new archive keeps the old one's mode, and its owner where this process
// may set it. Only a regular file is ever replaced: gives null when the path holds anything
// else (a folder, a device node, a FIFO, a link that leads to no file), when the archive cannot
// be created there (a missing folder, a file held open elsewhere or read-only, no access) or
// memory is short.
ArchiveHandle ArchiveCreate(TextView path);

// Adds the file at `source_path` as an entry named `entry_name`. Names ending in .Z, .zip,
// .zoo, .arc, .lzh, .arj, .gz or .tgz (in any letter case) are stored as they are; every other
// entry is compressed with deflate. The entry keeps the source's last-write time, its access
// and creation times, and its attributes. The same name may be added more than once. Gives Ok,
// BadArgument, CannotOpen or WriteFailed.
ArchiveResult ArchiveAddFile(ArchiveHandle handle, TextView entry_name, TextView source_path);

// Writes the central directory and the end record, pushes the archive to the disk and renames
// it over the path given to ArchiveCreate, then releases the writer, whatever the result; the
// handle must not be used afterwards. Safe with a null handle. Gives Ok, BadArgument (no
// handle) or WriteFailed: the path holds what it held before, except when only the sync of its
// folder after the rename failed; the path then holds the new archive, but a power cut may
// still give it back what it held before.
ArchiveResult ArchiveClose(ArchiveHandle handle);

// Releases the writer without finishing the archive: the new file is removed and the path
// holds what it held before. For a caller that will not keep an archive missing an entry.
// Safe with a null handle.
void ArchiveDiscard(ArchiveHandle handle);

// Owns a handle so that only an explicit Close replaces the path: leaving the scope in any
// other way, by an early return or an exception, discards the archive.
class ScopedArchive {
 public:
  explicit ScopedArchive(ArchiveHandle handle) : handle_(handle) {}
  ScopedArchive(const ScopedArchive&) = delete;
  ScopedArchive& operator=(const ScopedArchive&) = delete;
  ~ScopedArchive() { ArchiveDiscard(handle_); }

  ArchiveHandle get() const { return handle_; }
  // ArchiveClose; the handle is spent whatever the result.
  ArchiveResult Close();

 private:
  ArchiveHandle handle_;
};
