// A new file written unseen beside the one it replaces and renamed over it on commit only; the
// clean-up of what killed replacements left; a copy made through a replacement.
#include "platform/replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/host_ops.h"

namespace {

bool g_nameless_allowed = true;

// A hidden name: the mark, 16 hex digits of chance, 8 of a check over those and the identity of
// the inode that carries the name, and ".tmp". A file given such a name by anyone else (a copy, a
// file moved back) fails the check, so the clean-up never takes it. Where the file system has no
// nameless files, the new file first has a provisional name, the mark, the chance and ".new",
// until its inode is known; nothing ever removes that name but the replacement that made it.
constexpr char kMark[] = ".~kv-";
constexpr char kBoundEnd[] = ".tmp";
constexpr char kProvisionalEnd[] = ".new";
constexpr std::size_t kChanceDigits = 16;
constexpr std::size_t kCheckDigits = 8;
constexpr std::size_t kBoundLength = sizeof kMark - 1 + kChanceDigits + kCheckDigits + sizeof kBoundEnd - 1;
// Names are random: a few tries only guard against a clash.
constexpr int kNameTries = 8;
// A source another program keeps writing is read this many times before the copy gives up.
constexpr int kCopyTries = 3;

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

std::string Hex(std::uint64_t value, std::size_t digits) {
  std::string hex(digits, '0');
  for (std::size_t i = digits; i-- > 0; value >>= 4) hex[i] = "0123456789abcdef"[value & 0xF];
  return hex;
}

// 16 hex digits nobody can guess, or nothing without the kernel's random numbers.
std::optional<std::string> Chance() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) return std::nullopt;
  return Hex(bits, kChanceDigits);
}

// The check binding a name to an inode: FNV-1a over the chance digits and the inode's identity.
std::string Check(const std::string& chance, const struct stat& st) {
  std::uint64_t hash = 14695981039346656037ull;
  const auto add = [&hash](unsigned char byte) { hash = (hash ^ byte) * 1099511628211ull; };
  for (const char c : chance) add(static_cast<unsigned char>(c));
  for (const std::uint64_t v : {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)})
    for (int shift = 0; shift < 64; shift += 8) add(static_cast<unsigned char>(v >> shift));
  return Hex(hash ^ hash >> 32, kCheckDigits);
}

std::string BoundName(const std::string& chance, const struct stat& st) {
  return kMark + chance + Check(chance, st) + kBoundEnd;
}

// The chance digits of a bound name, or nothing when the name is of another form.
std::optional<std::string> ChanceOf(const std::string& name) {
  if (name.size() != kBoundLength || !name.starts_with(kMark) || !name.ends_with(kBoundEnd)) return std::nullopt;
  const std::string digits = name.substr(sizeof kMark - 1, kChanceDigits + kCheckDigits);
  if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return digits.substr(0, kChanceDigits);
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

ReplaceResult HostFailure(int error) { return {ReplaceError::HostFailure, error}; }

// Why the file at the path could not be held for the replacement.
ReplaceError RefusalOf(FileError opened, bool regular_file) {
  if (opened == FileError::SharingViolation) return ReplaceError::InUse;
  if (!regular_file) return ReplaceError::NotAFile;  // a link out of the root, a FIFO, a folder
  if (opened == FileError::NotFound) return ReplaceError::NotFound;  // gone meanwhile
  return ReplaceError::AccessDenied;
}

// Removes `name` from the folder only while it still leads to the inode `ours`.
void RemoveIfOurs(int folder, const std::string& name, const struct stat& ours) {
  struct stat now {};
  if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, ours))
    HostUnlink(folder, name.c_str());
}

void RemoveLeftovers(int folder) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(listing), closedir);
  if (!dir) {
    close(listing);
    return;
  }
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    const auto chance = ChanceOf(name);
    struct stat named {};
    // Only a regular file is opened at all: opening a device node can have effects of its own.
    if (!chance || fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
      continue;
    const HostFd fd(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // A running replacement holds its file locked from before the file has this name until it
    // is renamed away: a lock taken here means the replacement that made it is gone.
    if (fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
        name == BoundName(*chance, st) && flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
      RemoveIfOurs(folder, name, st);
  }
}

// The extended attributes the new file must carry as the old one did: an access list (dropped,
// its mask would stand as the group's rights and the users it names would lose the file) and the
// user's own. The security namespace is the system's: labels follow its policy, and a capability
// granted to some bytes must not pass to others.
bool CopyAttributes(int from, int to) {
  const ssize_t listed = flistxattr(from, nullptr, 0);
  if (listed < 0) return errno == ENOTSUP;
  std::string names(static_cast<std::size_t>(listed), '\0');
  const ssize_t got = flistxattr(from, names.data(), names.size());
  if (got < 0) return false;
  names.resize(static_cast<std::size_t>(got));
  for (std::size_t at = 0, end; at < names.size(); at = end + 1) {
    end = names.find('\0', at);
    if (end == std::string::npos) return false;
    const char* name = names.c_str() + at;
    if (std::strncmp(name, "security.", 9) == 0) continue;
    const ssize_t size = fgetxattr(from, name, nullptr, 0);
    if (size < 0) return false;
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t read = fgetxattr(from, name, value.data(), value.size());
    if (read < 0 || fsetxattr(to, name, value.data(), static_cast<std::size_t>(read), 0) != 0) return false;
  }
  return true;
}

}  // namespace

ReplaceResult FileReplacement::Begin(TextView device_path, unsigned keep) {
  Discard();
  while (device_path.size() > 1 && device_path.back() == u'\\') device_path.remove_suffix(1);
  auto path = ResolveHostPath(device_path);
  if (!path || path->IsRoot()) return {ReplaceError::NotFound};
  struct stat entry {};
  if (fstatat(path->folder.get(), path->name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return HostFailure(errno);
    target_path_ = Text(device_path);
    return Start(std::move(path), nullptr, keep);
  }
  // Something is there: only a regular file, reached inside the root, may be replaced.
  const FileError opened =
      own_target_.TryOpen(device_path, FileAccess::Write, FileShare::None, FileDisposition::OpenExisting);
  if (opened != FileError::None) return {RefusalOf(opened, S_ISREG(entry.st_mode))};
  return Begin(own_target_, keep);
}

ReplaceResult FileReplacement::Begin(const File& held, unsigned keep) {
  if (&held != &own_target_) Discard();
  const auto real = held.DevicePath();
  auto path = real ? ResolveHostPath(*real) : std::nullopt;
  if (!path || path->IsRoot()) {
    Discard();
    return {ReplaceError::NotAFile};
  }
  target_path_ = *real;
  return Start(std::move(path), &held, keep);
}

ReplaceResult FileReplacement::Start(std::optional<HostPath> path, const File* held, unsigned keep) {
  if (held) {
    struct stat named {};
    if (fstat(held->Descriptor(), &target_facts_) != 0 || !S_ISREG(target_facts_.st_mode)) {
      Discard();
      return {ReplaceError::NotAFile};
    }
    // The name must lead to the file held, or the replacement would take another file's place.
    if (fstatat(path->folder.get(), path->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(named, target_facts_)) {
      Discard();
      return {ReplaceError::Changed};
    }
  }
  target_ = held;
  keep_ = held ? keep : kKeepNothing;
  folder_ = std::move(path->folder);
  target_name_ = path->name;
  RemoveLeftovers(folder_.get());
  if (const int failed = CreateNew()) {
    Discard();
    return HostFailure(failed);
  }
  const int fd = file_.Descriptor();
  // Keep the owner and group where this process may: a file of another user written by root
  // stays that user's. Where it may not, the file is this process's own, as any new file.
  if ((keep_ & kKeepOwner) && fchown(fd, target_facts_.st_uid, target_facts_.st_gid) != 0)
    (void)!fchown(fd, static_cast<uid_t>(-1), target_facts_.st_gid);
  // The mode after the owner: a change of owner clears the set-id bits. The attributes after
  // the mode: an access list sets the group's bits to its mask again.
  const mode_t mode = (keep_ & kKeepMode) ? target_facts_.st_mode & 07777 : NewFileMode();
  if (fchmod(fd, mode) != 0 || ((keep_ & kKeepAttributes) && !CopyAttributes(held->Descriptor(), fd))) {
    const int error = errno;
    Discard();
    return HostFailure(error);
  }
  active_ = true;
  return {};
}

// The new file, locked for as long as it lives so that no clean-up takes it: nameless where the
// file system allows, else under its provisional name and at once under its bound one.
int FileReplacement::CreateNew() {
  // Private until it is complete; the mode is set once the owner is.
  int fd = -1;
  // A nameless file gets its name through /proc/self/fd (HostLink); without that, none.
  if (g_nameless_allowed && access("/proc/self/fd", X_OK) == 0) {
    fd = HostOpenAt(folder_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // A file system without nameless files says so (EOPNOTSUPP; EISDIR or EINVAL from kernels
    // that do not know the flag); any other failure is a failure here too.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
  }
  if (fd >= 0) {
    if (flock(fd, LOCK_EX) != 0) {
      const int error = errno;
      close(fd);
      return error;
    }
    file_.AdoptDescriptor(fd, target_name_);
    return 0;
  }
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const auto chance = Chance();
    if (!chance) return EIO;  // no randomness, no unpredictable name
    const std::string provisional = kMark + *chance + kProvisionalEnd;
    fd = HostOpenAt(folder_.get(), provisional.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    struct stat st {};
    const std::string bound = fstat(fd, &st) == 0 ? BoundName(*chance, st) : std::string();
    int error = 0;
    // Neither name replaces a file that has it already.
    if (bound.empty() || flock(fd, LOCK_EX) != 0 ||
        HostRename(folder_.get(), provisional.c_str(), folder_.get(), bound.c_str(), RENAME_NOREPLACE) != 0) {
      error = errno != 0 ? errno : EIO;
      RemoveIfOurs(folder_.get(), provisional, st);
      close(fd);
      if (error == EEXIST) continue;
      return error;
    }
    hidden_name_ = bound;
    file_.AdoptDescriptor(fd, bound);
    return 0;
  }
  return EEXIST;
}

// Gives a nameless new file its bound name, the step before it can be renamed over the target.
int FileReplacement::NameBound() {
  struct stat st {};
  if (fstat(file_.Descriptor(), &st) != 0) return errno;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const auto chance = Chance();
    if (!chance) return EIO;
    const std::string name = BoundName(*chance, st);
    if (HostLink(file_.Descriptor(), folder_.get(), name.c_str()) == 0) {
      hidden_name_ = name;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// The hidden name still holds the file this process created: only that may be removed.
bool FileReplacement::NameIsOurs(const std::string& name) const {
  struct stat named {}, ours {};
  return fstatat(folder_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(file_.Descriptor(), &ours) == 0 && SameFile(named, ours);
}

ReplaceResult FileReplacement::Commit() {
  if (!active_) return {ReplaceError::NotBegun};
  ReplaceResult result;
  if (keep_ & kKeepTimes) {
    const timespec times[2] = {target_facts_.st_atim, target_facts_.st_mtim};
    if (futimens(file_.Descriptor(), times) != 0) result = HostFailure(errno);
  }
  if (result && !file_.Flush()) result = HostFailure(errno);
  if (result && hidden_name_.empty()) {
    if (const int failed = NameBound()) result = HostFailure(failed);
  }
  if (result && !target_) {
    // Nothing was there: whatever appeared meanwhile is not ours to replace.
    if (HostRename(folder_.get(), hidden_name_.c_str(), folder_.get(), target_name_.c_str(), RENAME_NOREPLACE) != 0)
      result = errno == EEXIST ? ReplaceResult{ReplaceError::Changed} : HostFailure(errno);
  } else if (result) {
    // As late as can be: the rename follows at once. The name must still lead to the file that
    // was held, and that file must not have been written since it was read.
    struct stat now {};
    const bool same = fstatat(folder_.get(), target_name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISREG(now.st_mode) && SameFile(now, target_facts_) &&
                      (!unchanged_since_ || target_->ChangeStamp() == unchanged_since_);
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
  const int folder = folder_.Release();
  Discard();
  const bool synced = SyncFolder(folder);
  const int error = errno;
  close(folder);
  if (!synced) return {ReplaceError::NotSynced, error};
  return {};
}

void FileReplacement::Discard() {
  if (!hidden_name_.empty() && file_.IsOpen() && folder_ && NameIsOurs(hidden_name_)) {
    HostUnlink(folder_.get(), hidden_name_.c_str());
  }
  hidden_name_.clear();
  file_.Close();
  own_target_.Close();
  target_ = nullptr;
  unchanged_since_.reset();
  active_ = false;
}

ReplaceResult CopyThroughReplacement(TextView from, TextView to, bool fail_if_exists, FileIdentity* made) {
  File source;
  const FileError opened = source.TryOpen(from, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting);
  if (opened == FileError::NotFound) return {ReplaceError::NotFound};
  if (opened == FileError::SharingViolation) return {ReplaceError::InUse};
  if (opened != FileError::None) return {ReplaceError::AccessDenied};
  FileReplacement copy;
  if (const ReplaceResult begun = copy.Begin(to, kKeepMode | kKeepOwner); !begun) return begun;
  if (fail_if_exists && copy.replaces_a_file()) return {ReplaceError::Changed};
  File& target = copy.file();
  static constexpr std::size_t kChunk = 1 << 16;
  const auto buffer = std::make_unique<char[]>(kChunk);
  struct stat st {};
  bool whole = false;
  for (int attempt = 0; attempt < kCopyTries && !whole; ++attempt) {
    // The stamp before the first byte is read and after the last: a write in between moves it.
    const auto before = source.ChangeStamp();
    if (!before || fstat(source.Descriptor(), &st) != 0 || !source.Seek(0) || !target.Seek(0) || !target.Truncate())
      return HostFailure(errno);
    for (;;) {
      const auto n = source.Read(buffer.get(), kChunk);
      if (!n) return HostFailure(errno);
      if (*n == 0) break;
      if (target.Write(buffer.get(), *n) != *n) return HostFailure(errno);
    }
    whole = source.ChangeStamp() == before;
  }
  if (!whole) return {ReplaceError::Changed};
  // The copy keeps the source's last-write time, as the phone's copy does.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  futimens(target.Descriptor(), times);
  struct stat ours {};
  if (made && fstat(target.Descriptor(), &ours) == 0)
    *made = {static_cast<std::uint64_t>(ours.st_dev), static_cast<std::uint64_t>(ours.st_ino)};
  return copy.Commit();
}

void RemoveReplacementLeftovers(TextView device_folder) {
  const auto path = ResolveHostPath(device_folder);
  if (!path) return;
  const HostFd folder(OpenResolved(*path, O_PATH | O_DIRECTORY));
  if (folder) RemoveLeftovers(folder.get());
}

bool IsReplacementName(const std::string& host_name) {
  return ChanceOf(host_name).has_value() ||
         (host_name.size() == sizeof kMark - 1 + kChanceDigits + sizeof kProvisionalEnd - 1 &&
          host_name.starts_with(kMark) && host_name.ends_with(kProvisionalEnd));
}

void SetNamelessFilesForTesting(bool allowed) { g_nameless_allowed = allowed; }
