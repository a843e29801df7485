// Open files of the device over POSIX descriptors reached through the root (host_path.h), with
// the phone's share modes emulated by a lease probe (is anyone else holding the file open?) and
// an flock held while the file is open.
#include "platform/file.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "platform/host_call.h"
#include "platform/host_facts.h"
#include "platform/host_ops.h"
#include "platform/host_path.h"

FileTime FileTimeFromUnix(std::int64_t seconds, std::uint32_t nanoseconds) {
  return static_cast<FileTime>(seconds * 10000000 + nanoseconds / 100 + 116444736000000000LL);
}

namespace {

// Probes with a lease whether another descriptor holds the file open (for a write lease) or open
// for writing (for a read lease). A lease refused for want of ownership or filesystem support
// says nothing; the flock then decides alone.
//
// While the lease is held, another process that opens the file makes the kernel signal us to
// give it back, with SIGIO unless the descriptor names another signal, and SIGIO's default
// action ends the process. So the descriptor names SIGURG first: ignored unless handled, and
// nothing in our programs handles it. That is set on our own new descriptor, so no process-wide
// state changes and every program using the probe is safe without doing anything itself.
bool LeaseAllows(int fd, int lease_type) {
  if (fcntl(fd, F_SETSIG, SIGURG) != 0) return true;  // no probe without a harmless signal
  if (fcntl(fd, F_SETLEASE, lease_type) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
  }
  return errno != EAGAIN && errno != EBUSY;
}

// The kind of a failed host open or truncation, as the phone would report it.
FileError FileErrorOfHost(int error) {
  switch (error) {
    case ENOENT: return FileError::NotFound;
    // A FIFO without reader, a device without driver: no file.
    case EACCES: case ENXIO: return FileError::AccessDenied;
    // openat2 answers this while another process holds a lease on the file.
    case EAGAIN: return FileError::SharingViolation;
    default: return FileError::Other;
  }
}

}  // namespace

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}

File::~File() { Close(); }

FileError File::TryOpen(TextView device_path, FileAccess access, FileShare share,
                        FileDisposition disposition) {
  return TryOpen(*CurrentDevice(), device_path, access, share, disposition);
}

FileError File::TryOpen(const Device& device, TextView device_path, FileAccess access,
                        FileShare share, FileDisposition disposition) {
  Close();
  const auto path = ResolveHostPath(device, device_path);
  if (!path || path->IsRoot()) return FileError::NotFound;
  // Non-blocking, so that opening a FIFO cannot hang; it is refused below anyway.
  int flags = O_NOCTTY | O_NONBLOCK;
  flags |= access == FileAccess::Read ? O_RDONLY : access == FileAccess::Write ? O_WRONLY : O_RDWR;
  if (disposition != FileDisposition::OpenExisting) {
    // An open that may create never follows a link: it would write wherever the link points.
    flags |= O_CREAT | O_NOFOLLOW;
    if (disposition == FileDisposition::CreateNew) flags |= O_EXCL;
  }
  // Opening a device node or a FIFO already acts on it (a watchdog starts, a waiting writer goes
  // on), so the entry is looked at first without opening it, and only a regular file is opened:
  // the very one looked at, through its descriptor, so nothing put there meanwhile is opened.
  HostFd fd;
  HostFd entry(OpenResolved(device, *path, O_PATH | (flags & O_NOFOLLOW)));
  if (entry) {
    struct stat st {};
    if (fstat(entry.get(), &st) != 0) return FileErrorOfHost(errno);
    // A link where one may create, or a name already taken: what the open itself would refuse.
    if (S_ISLNK(st.st_mode) || (flags & O_EXCL)) return FileError::Other;
    if (!S_ISREG(st.st_mode)) return FileError::AccessDenied;
    const std::string self = "/proc/self/fd/" + std::to_string(entry.get());
    const int again = (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC;
    const auto reopen = [&] { return RetryHostCall([&] { return open(self.c_str(), again); }); };
    fd = HostFd((flags & O_CREAT) ? ObservedHostCall({HostOpKind::Create, -1, path->folder.get(),
                                                      path->name.c_str()}, reopen)
                                  : reopen());
    // No /proc: the file is opened by its name after all.
    if (!fd && errno == ENOENT) fd = HostFd(OpenResolved(device, *path, flags, 0666));
  } else if (errno == ENOENT && (flags & O_CREAT)) {
    // Nothing there: only a new file may be opened, not whatever appeared meanwhile.
    fd = HostFd(OpenResolved(device, *path, flags | O_EXCL, 0666));
  } else {
    return FileErrorOfHost(errno);
  }
  if (!fd) return FileErrorOfHost(errno);
  entry = HostFd();  // the look is over, and a lease probe below may count every open
  // Only regular files are files: a folder, FIFO, socket or device node cannot be opened.
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0) {
    return FileError::AccessDenied;
  }
  bool allowed = true;
  int lock = LOCK_SH;
  if (share == FileShare::None) {
    allowed = LeaseAllows(fd.get(), F_WRLCK);
    lock = LOCK_EX;
  } else if (share == FileShare::Read && access == FileAccess::Read) {
    allowed = LeaseAllows(fd.get(), F_RDLCK);
  }
  if (!allowed || flock(fd.get(), lock | LOCK_NB) != 0) return FileError::SharingViolation;
  // Only now may an existing file lose its contents: a clashing open must leave it untouched.
  if (disposition == FileDisposition::CreateAlways && HostTruncate(fd.get(), 0) != 0) {
    return FileErrorOfHost(errno);
  }
  fd_ = fd.Release();
  name_ = path->name;
  return FileError::None;
}

bool File::Open(TextView device_path, FileAccess access, FileShare share,
                FileDisposition disposition) {
  const FileError error = TryOpen(device_path, access, share, disposition);
  switch (error) {
    case FileError::None: return true;
    case FileError::NotFound: errno = ENOENT; break;
    case FileError::AccessDenied: errno = EACCES; break;
    case FileError::SharingViolation: errno = EAGAIN; break;
    case FileError::Other: errno = EIO; break;
  }
  return false;
}

void File::Close() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the flock with it
  fd_ = -1;
}

std::size_t File::Write(const void* bytes, std::size_t count) {
  if (fd_ < 0) return 0;
  const auto* p = static_cast<const char*>(bytes);
  std::size_t done = 0;
  while (done < count) {
    const ssize_t n = RetryHostCall([&] { return HostWrite(fd_, p + done, count - done); });
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::optional<std::size_t> File::Read(void* buffer, std::size_t capacity) {
  if (fd_ < 0) return std::nullopt;
  auto* p = static_cast<char*>(buffer);
  std::size_t done = 0;
  while (done < capacity) {
    const ssize_t n = RetryHostCall([&] { return ::read(fd_, p + done, capacity - done); });
    if (n < 0) {
      if (done > 0) break;  // hand out what arrived; the next read reports the failure
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

bool File::Seek(std::uint64_t offset) {
  return fd_ >= 0 && lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

std::optional<std::uint64_t> File::Position() const {
  if (fd_ < 0) return std::nullopt;
  const off_t at = lseek(fd_, 0, SEEK_CUR);
  if (at < 0) return std::nullopt;
  return static_cast<std::uint64_t>(at);
}

std::optional<std::uint64_t> File::Size() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<FileChangeStamp> File::ChangeStamp() const {
  struct stat st {};
  if (fd_ < 0 || fstat(fd_, &st) != 0) return std::nullopt;
  FileChangeStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified_ns = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  stamp.changed_ns = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  return stamp;
}

std::optional<FileInfo> File::Info() const {
  if (fd_ < 0) return std::nullopt;
  return HostFileInfo(fd_, name_);
}

bool File::Truncate() {
  const auto at = Position();
  return at && HostTruncate(fd_, static_cast<off_t>(*at)) == 0;
}

std::optional<Text> File::DevicePath() const {
  if (fd_ < 0) return std::nullopt;
  return DevicePathOfDescriptor(fd_);
}

bool File::Flush() { return fd_ >= 0 && HostSync(fd_) == 0; }

void File::AdoptDescriptor(int fd, std::string host_name) {
  Close();
  fd_ = fd;
  name_ = std::move(host_name);
}
