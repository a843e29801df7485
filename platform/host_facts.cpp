// File facts on Linux: read-only is the owner's write bit clear, hidden a leading full stop,
// archive set for every regular file, never a system file; creation is the birth time when
// the filesystem keeps one, else the change time.
#include "platform/host_facts.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

std::optional<FileInfo> FactsOf(int fd, const char* path, int flags, const std::string& name) {
  struct statx sx {};
  if (statx(fd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return std::nullopt;
  if (!S_ISREG(sx.stx_mode) && !S_ISDIR(sx.stx_mode) && !S_ISLNK(sx.stx_mode)) return std::nullopt;
  FileInfo info;
  if (!(sx.stx_mode & S_IWUSR)) info.attributes |= kAttrReadOnly;
  if (!name.empty() && name[0] == '.') info.attributes |= kAttrHidden;
  if (S_ISDIR(sx.stx_mode)) info.attributes |= kAttrDirectory;
  else info.attributes |= kAttrArchive;
  const auto& born = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_ctime;
  info.creation_time = FileTimeFromUnix(born.tv_sec, born.tv_nsec);
  info.access_time = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  info.write_time = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  info.size = sx.stx_size;
  return info;
}

}  // namespace

std::optional<FileInfo> HostFileInfo(int fd, const std::string& name) {
  // An O_PATH descriptor of a link (opened with O_NOFOLLOW) would report the link: not a file.
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
  return FactsOf(fd, "", AT_EMPTY_PATH, name);
}

std::optional<FileInfo> HostEntryInfo(int folder, const std::string& name) {
  return FactsOf(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, name);
}
