// File facts on Linux: read-only is the owner's write bit clear, hidden a leading full stop,
// archive set for every regular file, never a system file; creation is the birth time when
// the filesystem keeps one, else the change time.
#include "platform/host_facts.h"

#include <fcntl.h>
#include <sys/stat.h>

std::optional<FileInfo> HostFileInfo(int fd, const std::string& name, const std::string& path,
                                     bool follow_links) {
  struct statx sx {};
  const int rc = fd >= 0 ? statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx)
                         : statx(AT_FDCWD, path.c_str(), follow_links ? 0 : AT_SYMLINK_NOFOLLOW,
                                 STATX_BASIC_STATS | STATX_BTIME, &sx);
  if (rc != 0) return std::nullopt;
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
