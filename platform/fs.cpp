// Files and folders by device path over POSIX *at calls on folders reached through the root
// (host_path.h), so that no operation leaves the device.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/device.h"
#include "platform/host_facts.h"
#include "platform/host_ops.h"
#include "platform/host_path.h"
#include "platform/replace.h"

namespace {

// The entry's own type, a link as a link; 0 when it is missing.
mode_t EntryType(const HostPath& path) {
  struct stat st {};
  if (fstatat(path.folder.get(), path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_mode & S_IFMT;
}

}  // namespace

std::uint32_t GetFileAttributes(TextView device_path) {
  const auto path = ResolveHostPath(device_path);
  if (!path) return kInvalidAttributes;
  const HostFd entry(OpenResolved(*path, O_PATH));
  if (!entry) return kInvalidAttributes;
  const auto info = HostFileInfo(entry.get(), path->name);
  return info ? info->attributes : kInvalidAttributes;
}

std::vector<FindData> FindFiles(TextView pattern) {
  std::vector<FindData> found;
  const std::size_t cut = pattern.rfind(u'\\');
  const TextView last = pattern.substr(cut == TextView::npos ? 0 : cut + 1);
  if (last != u"*.*" && last != u"*") {
    const auto path = ResolveHostPath(pattern);
    if (!path || path->IsRoot() || last.empty()) return found;
    // A link is an entry of its own: the search reports it as a file, never what it points at.
    const auto info = HostEntryInfo(path->folder.get(), path->name);
    if (info) found.push_back({Text(last), info->attributes});
    return found;
  }
  const auto path = ResolveHostPath(pattern.substr(0, cut == TextView::npos ? 0 : cut));
  if (!path) return found;
  const int listing = OpenResolved(*path, O_RDONLY | O_DIRECTORY | O_NONBLOCK);
  if (listing < 0) return found;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listing), closedir);
  if (!dir) {
    close(listing);
    return found;
  }
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    const Text wide = FromUtf8(name);
    if (!IsDeviceName(wide) || ToUtf8(wide) != name) continue;  // the phone could not hold it
    const auto info = HostEntryInfo(listing, name);
    if (!info) continue;
    found.push_back({wide, info->attributes});
  }
  std::sort(found.begin(), found.end(),
            [](const FindData& a, const FindData& b) { return a.name < b.name; });
  return found;
}

bool CreateDirectory(TextView device_path) {
  const auto path = ResolveHostPath(device_path);
  return path && !path->IsRoot() && HostMakeFolder(path->folder.get(), path->name.c_str(), 0777) == 0;
}

bool FlushFolder(TextView device_path) {
  const auto path = ResolveHostPath(device_path);
  if (!path) return false;
  const HostFd folder(OpenResolved(*path, O_PATH | O_DIRECTORY));
  return folder && SyncFolder(folder.get());
}

bool RemoveDirectory(TextView device_path) {
  const auto path = ResolveHostPath(device_path);
  return path && !path->IsRoot() && HostRemoveFolder(path->folder.get(), path->name.c_str()) == 0;
}

bool CopyFile(TextView from, TextView to, bool fail_if_exists) {
  return static_cast<bool>(CopyThroughReplacement(from, to, fail_if_exists));
}

bool MoveFileReplace(TextView from, TextView to) {
  const auto source = ResolveHostPath(from);
  const auto target = ResolveHostPath(to);
  if (!source || !target || source->IsRoot() || target->IsRoot()) return false;
  const mode_t type = EntryType(*source);
  // Only a file, or a link as the entry it is, may be replaced: never a folder, FIFO or device.
  const mode_t target_type = EntryType(*target);
  if (type == 0 || type == S_IFDIR ||
      (target_type != 0 && target_type != S_IFREG && target_type != S_IFLNK))
    return false;
  if (HostRename(source->folder.get(), source->name.c_str(), target->folder.get(),
                 target->name.c_str(), 0) != 0)
    return false;
  // The new name must survive a crash as well as the bytes: sync the folder that holds it. When
  // that fails the file has its new name but may lose it in a power cut, and the caller must know.
  return SyncFolder(target->folder.get());
}

bool DeleteFile(TextView device_path) {
  const auto path = ResolveHostPath(device_path);
  if (!path || path->IsRoot()) return false;
  const mode_t type = EntryType(*path);
  if (type == 0 || type == S_IFDIR) return false;
  if (type == S_IFREG) {
    // The phone refuses to delete a file that someone holds open.
    File probe;
    const bool can_probe = faccessat(path->folder.get(), path->name.c_str(), R_OK, AT_SYMLINK_NOFOLLOW) == 0;
    if (can_probe && !probe.Open(device_path, FileAccess::Read, FileShare::None,
                                 FileDisposition::OpenExisting))
      return false;
  }
  return HostUnlink(path->folder.get(), path->name.c_str()) == 0;
}

bool IsSymbolicLink(TextView device_path) {
  const auto path = ResolveHostPath(device_path);
  return path && !path->IsRoot() && EntryType(*path) == S_IFLNK;
}
