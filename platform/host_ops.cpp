// The watched storage calls: each one system call, its retry policy and the test observer.
#include "platform/host_ops.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/host_call.h"

namespace {

// This is the observer that ObservedHostCall consults, and it is null when none is installed. It
// is atomic, so a read on another thread always sees a whole pointer.
std::atomic<HostOpObserver*> g_observer = nullptr;

}  // namespace

void SetHostOpObserverForTesting(HostOpObserver* observer) { g_observer = observer; }
HostOpObserver* CurrentHostOpObserver() { return g_observer.load(); }

bool OpenMayChange(int flags) {
  // O_TMPFILE includes the O_DIRECTORY bit, so only all of its bits together mean a temporary
  // file. A plain O_DIRECTORY open must not count as a change.
  return (flags & (O_CREAT | O_TRUNC)) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

int HostOpenAt(int folder, const char* name, int flags, mode_t mode) {
  // An open that cannot create or empty a file is not a change. It runs unwatched, so the observer
  // never sees plain reads.
  const auto open_it = [&] { return RetryHostCall([&] { return openat(folder, name, flags, mode); }); };
  if (!OpenMayChange(flags)) return open_it();
  return ObservedHostCall({HostOpKind::Create, -1, folder, name}, open_it);
}

ssize_t HostWrite(int fd, const void* bytes, size_t count) {
  return ObservedHostCall({HostOpKind::Write, fd},
                          [&] { return RetryHostCall([&] { return write(fd, bytes, count); }); });
}

int HostTruncate(int fd, off_t size) {
  return ObservedHostCall({HostOpKind::Truncate, fd},
                          [&] { return RetryHostCall([&] { return ftruncate(fd, size); }); });
}

int HostSync(int fd) {
  return ObservedHostCall({HostOpKind::Sync, fd},
                          [&] { return RetryHostCall([&] { return fsync(fd); }); });
}

int HostRename(int folder, const char* name, int folder2, const char* name2, unsigned flags) {
  return ObservedHostCall({HostOpKind::Rename, -1, folder, name, folder2, name2}, [&] {
    return RetryHostCall([&] { return renameat2(folder, name, folder2, name2, flags); });
  });
}

int HostLink(int fd, int folder2, const char* name2) {
  // The /proc link reaches the open file even when it has no name, as an O_TMPFILE file does.
  // AT_SYMLINK_FOLLOW makes linkat link that file rather than the link itself.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ObservedHostCall({HostOpKind::Link, fd, -1, nullptr, folder2, name2}, [&] {
    return RetryHostCall([&] {
      const int linked = linkat(AT_FDCWD, self.c_str(), folder2, name2, AT_SYMLINK_FOLLOW);
      // No /proc: the kernel may still link by descriptor (it asks a capability for that).
      if (linked != 0 && errno == ENOENT) return linkat(fd, "", folder2, name2, AT_EMPTY_PATH);
      return linked;
    });
  });
}

int HostUnlink(int folder, const char* name) {
  return ObservedHostCall({HostOpKind::Unlink, -1, folder, name},
                          [&] { return RetryHostCall([&] { return unlinkat(folder, name, 0); }); });
}

int HostMakeFolder(int folder, const char* name, mode_t mode) {
  return ObservedHostCall({HostOpKind::MakeFolder, -1, folder, name},
                          [&] { return RetryHostCall([&] { return mkdirat(folder, name, mode); }); });
}

int HostRemoveFolder(int folder, const char* name) {
  return ObservedHostCall({HostOpKind::RemoveFolder, -1, folder, name}, [&] {
    return RetryHostCall([&] { return unlinkat(folder, name, AT_REMOVEDIR); });
  });
}

bool SyncFolder(int folder) {
  // This opens a fresh read-only descriptor of the same folder, because fsync fails on an O_PATH
  // descriptor. The open changes nothing, so it is not watched.
  const int listing = RetryHostCall([&] { return openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (listing < 0) return false;
  // This goes through HostSync, so a test sees the folder sync as a Sync of this temporary
  // descriptor and may refuse it.
  const bool synced = HostSync(listing) == 0;
  // The descriptor is closed whether or not the sync worked; a failed open has already returned
  // false.
  close(listing);
  return synced;
}
