// Device paths resolved beneath a descriptor of the device root with openat2(RESOLVE_IN_ROOT),
// one folder at a time so that the phone's case-insensitive lookup still works.
#include "platform/host_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/host_call.h"
#include "platform/host_ops.h"

namespace {

std::atomic<bool> g_openat2 = true;  // cleared once the kernel says it has no openat2

// Without openat2 a link cannot be followed safely, so none is: each folder is entered with
// O_NOFOLLOW. The path holds no "." or ".." (device.h normalises them away).
int OpenWithoutLinks(int root, const std::string& relative, int flags, mode_t mode) {
  if (relative == ".") return openat(root, ".", flags, mode);
  HostFd folder(fcntl(root, F_DUPFD_CLOEXEC, 0));
  std::size_t at = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', at);
    const std::string part = relative.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    if (slash == std::string::npos) return HostOpenAt(folder.get(), part.c_str(), flags | O_NOFOLLOW, mode);
    HostFd next(openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      if (errno == ENOTDIR) errno = ELOOP;  // a link on the way, or a file
      return -1;
    }
    folder = std::move(next);
    at = slash + 1;
  }
}

// The host name of a device name in a folder: the name itself when the folder has that entry,
// else the first entry that differs only in letter case, as the phone's file system finds it.
std::string MatchingName(const Device& device, int folder, const Text& name) {
  std::string exact = ToUtf8(name);
  struct stat st {};
  if (device.names_exact() || fstatat(folder, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return exact;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listing), closedir);
  if (!dir) {
    close(listing);
    return exact;
  }
  while (const dirent* entry = readdir(dir.get())) {
    // A name that is no UTF-8 is none of the phone's, whatever it reads as.
    const Text wide = FromUtf8(entry->d_name);
    if (EqualNoCase(wide, name) && ToUtf8(wide) == entry->d_name) return entry->d_name;
  }
  return exact;
}

bool Openat2OpensRoot(int root) {
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  const long fd = syscall(SYS_openat2, root, ".", &how, sizeof how);
  if (fd < 0) return false;
  close(static_cast<int>(fd));
  return true;
}

}  // namespace

void SetOpenat2ForTesting(bool available) { g_openat2 = available; }

int OpenInRoot(const std::string& relative, int flags, mode_t mode) {
  return OpenInRoot(*CurrentDevice(), relative, flags, mode);
}

int OpenInRoot(const Device& device, const std::string& relative, int flags, mode_t mode) {
  const int root = device.root_fd();
  if (root < 0) {
    errno = EBADF;  // what the kernel says of the missing descriptor, without asking it
    return -1;
  }
  flags |= O_CLOEXEC;
  if (g_openat2) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
    const auto open_it = [&] {
      return RetryHostCall(
          [&] { return syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how); },
          kMostRacedLookupTries);
    };
    const long fd = OpenMayChange(flags)
                        ? ObservedHostCall({HostOpKind::Create, -1, root, relative.c_str()}, open_it)
                        : open_it();
    if (fd >= 0) return static_cast<int>(fd);
    // ENOSYS: a kernel before 5.6. EPERM may be a sandbox that forbids the call; only when it
    // refuses even the root itself is openat2 taken as missing.
    if (errno != ENOSYS && (errno != EPERM || Openat2OpensRoot(root))) return -1;
    g_openat2 = false;
  }
  return OpenWithoutLinks(root, relative, flags, mode);
}

std::optional<HostPath> ResolveHostPath(TextView device_path) {
  return ResolveHostPath(*CurrentDevice(), device_path);
}

std::optional<HostPath> ResolveHostPath(const Device& device, TextView device_path) {
  const auto parts = DevicePathParts(device, device_path);
  if (!parts) return std::nullopt;
  HostPath path;
  path.folder = HostFd(OpenInRoot(device, ".", O_PATH | O_DIRECTORY));
  if (!path.folder) return std::nullopt;
  if (parts->empty()) {
    path.name.push_back('.');
    path.relative.push_back('.');
    return path;
  }
  for (std::size_t i = 0; i < parts->size(); ++i) {
    path.name = MatchingName(device, path.folder.get(), (*parts)[i]);
    if (!path.relative.empty()) path.relative += '/';
    path.relative += path.name;
    if (i + 1 == parts->size()) break;
    // From the root each time: a link in the folder is read against the root, not the folder.
    path.folder = HostFd(OpenInRoot(device, path.relative, O_PATH | O_DIRECTORY));
    if (!path.folder) return std::nullopt;
  }
  return path;
}

int OpenResolved(const HostPath& path, int flags, mode_t mode) {
  return OpenResolved(*CurrentDevice(), path, flags, mode);
}

int OpenResolved(const Device& device, const HostPath& path, int flags, mode_t mode) {
  if (path.IsRoot()) return OpenInRoot(device, ".", flags, mode);
  if (flags & O_NOFOLLOW) return HostOpenAt(path.folder.get(), path.name.c_str(), flags | O_CLOEXEC, mode);
  return OpenInRoot(device, path.relative, flags, mode);
}

std::optional<std::string> HostPathOfDescriptor(int fd) {
  char buffer[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::optional<std::string> RegularFileHostPath(TextView device_path) {
  const auto path = ResolveHostPath(device_path);
  if (!path) return std::nullopt;
  const HostFd file(OpenResolved(*path, O_PATH));
  struct stat st {};
  if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return HostPathOfDescriptor(file.get());
}

std::optional<Text> DevicePathOfDescriptor(int fd) {
  return DevicePathOfDescriptor(*CurrentDevice(), fd);
}

std::optional<Text> DevicePathOfDescriptor(const Device& device, int fd) {
  const int root = device.root_fd();
  const auto root_path = root >= 0 ? HostPathOfDescriptor(root) : std::nullopt;
  const auto path = HostPathOfDescriptor(fd);
  if (!root_path || !path) return std::nullopt;
  if (*path == *root_path) return Text(u"\\");
  const std::string prefix = *root_path == "/" ? std::string() : *root_path;
  if (path->compare(0, prefix.size(), prefix) != 0 || path->size() <= prefix.size() ||
      (*path)[prefix.size()] != '/')
    return std::nullopt;
  // The rest is the same below the root's own name as below its real path.
  return ToDevicePath(device, device.root() + path->substr(prefix.size()));
}
