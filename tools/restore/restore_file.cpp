// Writing one original to a new file beside its target and putting it in the target's place.
#include "tools/restore/restore_file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "platform/file.h"
#include "platform/host_ops.h"
#include "platform/replace.h"
#include "tools/restore/device_files.h"
#include "tools/restore/entry_stream.h"

namespace {

// The test knobs; read once.
void Step() {
  static const long stop_at = [] {
    const char* value = std::getenv("KIVANO_RESTORE_STOP_AT_STEP");
    return value ? std::strtol(value, nullptr, 10) : 0L;
  }();
  static long reached = 0;
  if (++reached == stop_at) std::raise(SIGKILL);
}

void ReadTempKnob() {
  static const bool named = [] {
    const char* value = std::getenv("KIVANO_RESTORE_NAMED_TEMP");
    if (value && *value == '1') SetNamelessFilesForTesting(false);
    return true;
  }();
  (void)named;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    const ssize_t n = HostWrite(fd, bytes, count);
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the written file back through its own descriptor: what the file holds is what counts.
bool HoldsEntry(int fd, const ZipEntry& entry) {
  static constexpr std::size_t kChunk = 64 * 1024;
  const auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  std::uint64_t size = 0;
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    const ssize_t n = pread(fd, buffer.get(), kChunk, static_cast<off_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    size += static_cast<std::uint64_t>(n);
    crc = crc32(crc, buffer.get(), static_cast<uInt>(n));
  }
  return size == entry.size && crc == entry.crc;
}

// The restore's words for why the new file did not take the target's place.
std::string Refusal(const ReplaceResult& result, bool held, bool begun) {
  const std::string why = std::strerror(result.host_error);
  switch (result.error) {
    case ReplaceError::Changed:
      return held ? "it was changed or replaced meanwhile" : "something appeared in its place meanwhile";
    case ReplaceError::NotSynced: return "its folder could not be synced: " + why;
    case ReplaceError::HostFailure:
      return begun ? "putting the new file in its place failed: " + why : "cannot create the temporary file: " + why;
    case ReplaceError::InUse: return "it is in use";
    case ReplaceError::AccessDenied: return "it may not be written";
    default: return "its folder cannot be reached";
  }
}

std::string Write(const ArchiveFile& archive, const ZipEntry& entry, int fd, std::optional<mode_t> mode) {
  bool first = true;
  const EntryReadResult read = ReadEntry(archive, entry, [&](const std::uint8_t* bytes, std::size_t count) {
    if (!WriteAll(fd, bytes, count)) return false;
    if (first) Step();
    first = false;
    return true;
  });
  if (read.outcome == EntryRead::SinkFailed) return "writing the temporary file failed";
  if (read.outcome == EntryRead::Damaged) return "the copy is damaged: " + read.problem;
  if (first) Step();  // an empty original: "first bytes written" all the same, to keep the count
  // The original's own last-write time, as the phone's copy keeps it: the restored file is the
  // file that was backed up, not a new one.
  if (entry.modified) {
    const timespec times[2] = {{static_cast<time_t>(*entry.modified), 0}, {static_cast<time_t>(*entry.modified), 0}};
    futimens(fd, times);
  }
  if (mode && fchmod(fd, *mode) != 0) return "setting the temporary file's permissions failed";
  Step();
  if (HostSync(fd) != 0) return "syncing the temporary file failed";
  Step();
  if (!HoldsEntry(fd, entry)) return "the temporary file does not hold the copy's bytes";
  Step();
  return {};
}

}  // namespace

mode_t NewFileMode(const ZipEntry& entry) {
  const std::uint32_t attributes = entry.external_attributes;
  const bool unix_file = (attributes >> 16 & S_IFMT) == S_IFREG;
  const bool read_only = (attributes & kAttrReadOnly) || (unix_file && !(attributes >> 16 & S_IWUSR));
  mode_t mode = DefaultFileMode();
  if (read_only) mode &= ~mode_t{0222};
  if (attributes >> 16 & S_IXUSR) mode |= (mode & 0444) >> 2;  // executable by whoever may read it
  return mode;
}

std::string RestoreFile(const ArchiveFile& archive, const ZipEntry& entry, TextView target, const File* held,
                        const std::optional<FileChangeStamp>& examined_as) {
  ReadTempKnob();
  FileReplacement file;
  const ReplaceResult begun = held ? file.Begin(*held, kKeepMode | kKeepOwner | kKeepAttributes) : file.Begin(target);
  if (!begun) return Refusal(begun, held != nullptr, false);
  // Nothing was there when the restore looked: whatever is there now is another program's.
  if (!held && file.replaces_a_file()) return Refusal({ReplaceError::Changed}, false, true);
  if (held && examined_as) file.RequireUnchangedSince(*examined_as);
  Step();
  if (std::string problem = Write(archive, entry, file.file().Descriptor(),
                                  held ? std::nullopt : std::optional(NewFileMode(entry)));
      !problem.empty())
    return problem;
  if (const ReplaceResult committed = file.Commit(); !committed) return Refusal(committed, held != nullptr, true);
  Step();
  return {};
}
