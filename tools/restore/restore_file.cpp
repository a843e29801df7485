// Writing one original beside its target and renaming it over the target.
#include "tools/restore/restore_file.h"

#include <sys/stat.h>
#include <zlib.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "platform/file.h"
#include "platform/fs.h"
#include "tools/restore/entry_stream.h"

namespace {

// The test knob; read once.
void Step() {
  static const long stop_at = [] {
    const char* value = std::getenv("KIVANO_RESTORE_STOP_AT_STEP");
    return value ? std::strtol(value, nullptr, 10) : 0L;
  }();
  static long reached = 0;
  if (++reached == stop_at) std::raise(SIGKILL);
}

// Reads the written file back through the same handle: what the file holds is what counts.
bool HoldsEntry(File& file, const ZipEntry& entry) {
  if (!file.Seek(0)) return false;
  static constexpr std::size_t kChunk = 64 * 1024;
  const auto buffer = std::make_unique<std::uint8_t[]>(kChunk);
  std::uint64_t size = 0;
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    const auto n = file.Read(buffer.get(), kChunk);
    if (!n) return false;
    if (*n == 0) break;
    size += *n;
    crc = crc32(crc, buffer.get(), static_cast<uInt>(*n));
  }
  return size == entry.size && crc == entry.crc;
}

std::string Write(const ArchiveFile& archive, const ZipEntry& entry, File& out) {
  bool first = true;
  const EntryReadResult read = ReadEntry(archive, entry, [&](const std::uint8_t* bytes, std::size_t count) {
    if (out.Write(bytes, count) != count) return false;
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
    futimens(out.Descriptor(), times);
  }
  Step();
  if (!out.Flush()) return "syncing the temporary file failed";
  Step();
  if (!HoldsEntry(out, entry)) return "the temporary file does not hold the copy's bytes";
  Step();
  return {};
}

}  // namespace

std::string RestoreFile(const ArchiveFile& archive, const ZipEntry& entry, TextView target) {
  const Text temp = Text(target.substr(0, target.rfind(u'\\') + 1)) + kRestoreTempName;
  if (!FindFiles(temp).empty()) DeleteFile(temp);  // left behind by a killed restore
  File out;
  if (!out.Open(temp, FileAccess::ReadWrite, FileShare::None, FileDisposition::CreateNew))
    return "cannot create the temporary file " + ToUtf8(temp);
  Step();
  std::string problem = Write(archive, entry, out);
  // The rename happens while the temporary file is still held, so nobody changes it between the
  // check and the rename.
  if (problem.empty() && !MoveFileReplace(temp, target)) problem = "renaming the temporary file over it failed";
  out.Close();
  if (!problem.empty()) {
    DeleteFile(temp);
    return problem;
  }
  Step();
  return {};
}
