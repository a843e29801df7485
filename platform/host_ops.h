// The calls that change the device's storage (create, write, cut, sync, rename, link, delete,
// make and remove folders), each behind one wrapper, so that a test can watch every change in
// order and stop them all at a chosen one: the seam where a power cut is simulated. Reading is
// not watched. Nothing here knows the device's paths; host_path.h resolves them.
#pragma once

#include <sys/types.h>

#include <cerrno>

enum class HostOpKind {
  Create,        // an open that may create or empty a file (O_CREAT, O_TRUNC, O_TMPFILE)
  Write,         // bytes written through a descriptor
  Truncate,      // a file's size set
  Sync,          // fsync of a file or a folder
  Rename,        // folder/name to folder2/name2
  Link,          // a new name folder2/name2 for the open file fd
  Unlink,        // a file's name removed
  MakeFolder,
  RemoveFolder,
};

// One change as it is asked for. Descriptors and names are the caller's; they live for the call.
struct HostOp {
  HostOpKind kind;
  int fd = -1;       // the file written, cut, synced or linked (for Create: after it, the new one)
  int folder = -1;   // the folder of `name`
  const char* name = nullptr;
  int folder2 = -1;  // Rename and Link: where the name goes
  const char* name2 = nullptr;
};

// Tests only: sees every change before it is made and may refuse it; then sees it made.
class HostOpObserver {
 public:
  virtual ~HostOpObserver() = default;
  // 0 lets the change be made; anything else refuses it: it fails with that errno value and
  // nothing is changed.
  virtual int Allow(const HostOp& op) = 0;
  // The change was made; for Create, op.fd is the new descriptor.
  virtual void Done(const HostOp& op) = 0;
};

// Tests only: installs an observer (null removes it). Not for use while changes are under way.
void SetHostOpObserverForTesting(HostOpObserver* observer);
HostOpObserver* CurrentHostOpObserver();

// Runs `call` (giving -1 with errno on failure) as the change `op`, under the observer if any.
template <class Call>
auto ObservedHostCall(HostOp op, Call call) -> decltype(call()) {
  HostOpObserver* observer = CurrentHostOpObserver();
  if (observer != nullptr) {
    if (const int refusal = observer->Allow(op)) {
      errno = refusal;
      return -1;
    }
  }
  const auto result = call();
  if (observer != nullptr && result >= 0) {
    if (op.kind == HostOpKind::Create) op.fd = static_cast<int>(result);
    observer->Done(op);
  }
  return result;
}

// The watched calls. Each is the system call of the same name, EINTR retried (host_call.h).
// HostOpenAt is openat, watched as Create only when the flags may create or empty a file.
int HostOpenAt(int folder, const char* name, int flags, mode_t mode);
ssize_t HostWrite(int fd, const void* bytes, size_t count);
int HostTruncate(int fd, off_t size);
int HostSync(int fd);
// renameat2: flags 0 or RENAME_NOREPLACE.
int HostRename(int folder, const char* name, int folder2, const char* name2, unsigned flags);
// A new name for an open file, made through /proc/self/fd (an unnamed O_TMPFILE file included),
// or by descriptor where /proc is missing.
int HostLink(int fd, int folder2, const char* name2);
int HostUnlink(int folder, const char* name);
int HostMakeFolder(int folder, const char* name, mode_t mode);
int HostRemoveFolder(int folder, const char* name);
// True when flags of an open may create or empty a file.
bool OpenMayChange(int flags);
// Syncs the folder a descriptor (O_PATH too) refers to, so the names in it survive a power cut.
bool SyncFolder(int folder);
