// What lies at a restore's target, over a descriptor of its folder reached inside the device root.
#include "tools/restore/device_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/host_path.h"

EntryKind EntryKindAt(TextView device_path) {
  const auto path = ResolveHostPath(device_path);
  if (!path) return EntryKind::NoFolder;
  if (path->IsRoot()) return EntryKind::Folder;
  struct stat st {};
  if (fstatat(path->folder.get(), path->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? EntryKind::Missing : EntryKind::Other;
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Other;
}

mode_t DefaultFileMode() {
  // The tool has one thread: nothing creates a file between the two calls.
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}
