// A new file written unseen beside the one it replaces and renamed over it on commit only.
#include "platform/replace.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/host_ops.h"

namespace {

// The mode a new file gets from open(2) with 0666: the process's umask read without changing
// it, which umask(2) cannot do and other threads may create files meanwhile.
mode_t NewFileMode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
  }
  return 0644;
}

std::string RandomLetters() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[10];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return {};
  std::string letters;
  for (const unsigned char b : bytes) letters += kLetters[b % 36];
  return letters;
}

ReplaceResult HostFailure(int error) { return {ReplaceError::HostFailure, error}; }

// Why the file at the path could not be held for the replacement.
ReplaceError RefusalOf(FileError opened, bool regular_file) {
  if (opened == FileError::SharingViolation) return ReplaceError::InUse;
  if (!regular_file) return ReplaceError::NotAFile;  // a link out of the root, a FIFO, a folder
  if (opened == FileError::NotFound) return ReplaceError::NotFound;  // gone meanwhile
  return ReplaceError::AccessDenied;
}

}  // namespace

ReplaceResult FileReplacement::Begin(TextView device_path, const char* hidden_prefix) {
  Discard();
  prefix_ = hidden_prefix;
  while (device_path.size() > 1 && device_path.back() == u'\\') device_path.remove_suffix(1);
  auto path = ResolveHostPath(device_path);
  if (!path || path->IsRoot()) return {ReplaceError::NotFound};
  struct stat entry {};
  if (fstatat(path->folder.get(), path->name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
    // Something is there: only a regular file, reached inside the root, may be replaced.
    const FileError opened =
        target_.TryOpen(device_path, FileAccess::Write, FileShare::None, FileDisposition::OpenExisting);
    if (opened != FileError::None) return {RefusalOf(opened, S_ISREG(entry.st_mode))};
    const auto real = target_.DevicePath();
    if (real) path = ResolveHostPath(*real);
    struct stat held {};
    if (!real || !path || fstat(target_.Descriptor(), &held) != 0) {
      target_.Close();
      return {ReplaceError::NotAFile};
    }
    target_path_ = *real;
    had_target_ = true;
    target_dev_ = held.st_dev;
    target_ino_ = held.st_ino;
  } else if (errno == ENOENT) {
    target_path_ = Text(device_path);
  } else {
    return HostFailure(errno);
  }
  folder_ = std::move(path->folder);
  target_name_ = path->name;
  mode_t mode = NewFileMode();
  struct stat held {};
  if (had_target_ && fstat(target_.Descriptor(), &held) == 0) mode = held.st_mode & 07777;
  int failed = CreateUnnamed();
  // A file system without unnamed files says so (EOPNOTSUPP; EISDIR or EINVAL from kernels that
  // do not know the flag); any other failure is a failure here too.
  if (failed == EOPNOTSUPP || failed == EISDIR || failed == EINVAL) failed = CreateHidden();
  if (failed != 0) {
    target_.Close();
    return HostFailure(failed);
  }
  // Keep the owner and group where this process may: a file of another user written by root
  // stays that user's. Where it may not, the file is this process's own, as any new file.
  if (had_target_ && fchown(file_.Descriptor(), held.st_uid, held.st_gid) != 0) {
    (void)!fchown(file_.Descriptor(), static_cast<uid_t>(-1), held.st_gid);
  }
  // The mode after the owner: a change of owner clears the set-id bits.
  if (fchmod(file_.Descriptor(), mode) != 0) {
    const int error = errno;
    Discard();
    return HostFailure(error);
  }
  active_ = true;
  return {};
}

int FileReplacement::CreateUnnamed() {
  // It gets its name through /proc/self/fd (HostLink); without that, no unnamed file.
  if (access("/proc/self/fd", X_OK) != 0) return EOPNOTSUPP;
  // Private until it is complete; the mode is set once the owner is.
  const int fd = HostOpenAt(folder_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  file_.AdoptDescriptor(fd, target_name_);
  return 0;
}

int FileReplacement::CreateHidden() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string letters = RandomLetters();
    if (letters.empty()) return EIO;  // no randomness, no unpredictable name
    const std::string name = std::string(prefix_) + letters + ".tmp";
    const int fd = HostOpenAt(folder_.get(), name.c_str(),
                              O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) {
      hidden_name_ = name;
      file_.AdoptDescriptor(fd, name);
      return 0;
    }
    if (errno != EEXIST) return errno;  // only a name already taken is worth another try
  }
  return EEXIST;
}

// The hidden name still holds the file this process created: only that may be removed.
bool FileReplacement::NameIsOurs(const std::string& name) const {
  struct stat named {}, ours {};
  return fstatat(folder_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(file_.Descriptor(), &ours) == 0 && named.st_dev == ours.st_dev &&
         named.st_ino == ours.st_ino;
}

ReplaceResult FileReplacement::Commit() {
  if (!active_) return {ReplaceError::NotBegun};
  ReplaceResult result;
  if (!file_.Flush()) result = HostFailure(errno);
  for (int attempt = 0; result && hidden_name_.empty(); ++attempt) {
    const std::string name = std::string(prefix_) + RandomLetters() + ".tmp";
    if (HostLink(file_.Descriptor(), folder_.get(), name.c_str()) == 0) {
      hidden_name_ = name;
    } else if (errno != EEXIST || attempt + 1 == 8) {
      result = HostFailure(errno);
    }
  }
  if (result && !had_target_) {
    // Nothing was there: whatever appeared meanwhile is not ours to replace.
    if (HostRename(folder_.get(), hidden_name_.c_str(), folder_.get(), target_name_.c_str(),
                   RENAME_NOREPLACE) != 0)
      result = errno == EEXIST ? ReplaceResult{ReplaceError::Changed} : HostFailure(errno);
  } else if (result) {
    struct stat now {};
    const bool same = fstatat(folder_.get(), target_name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(now.st_mode) && now.st_dev == target_dev_ && now.st_ino == target_ino_;
    if (!same) {
      result = {ReplaceError::Changed};
    } else if (HostRename(folder_.get(), hidden_name_.c_str(), folder_.get(), target_name_.c_str(), 0) != 0) {
      result = HostFailure(errno);
    }
  }
  if (!result) {
    Discard();
    return result;
  }
  hidden_name_.clear();
  active_ = false;
  file_.Close();
  target_.Close();
  if (!SyncFolder(folder_.get())) return {ReplaceError::NotSynced, errno};
  return {};
}

void FileReplacement::Discard() {
  if (!hidden_name_.empty() && file_.IsOpen() && NameIsOurs(hidden_name_)) {
    HostUnlink(folder_.get(), hidden_name_.c_str());
  }
  hidden_name_.clear();
  file_.Close();
  target_.Close();
  active_ = false;
}
