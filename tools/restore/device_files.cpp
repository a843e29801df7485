// The restore's file operations over descriptors of folders reached inside the device root.
#include "tools/restore/device_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/host_ops.h"
#include "platform/host_path.h"

namespace {

bool g_nameless_allowed = true;

// A name nobody can guess before it exists: 64 random bits.
std::string RandomName() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    // Without the kernel's random numbers the name is only unusual; the exclusive create and the
    // identity checks still keep another file from being taken for ours.
    bits = static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(time(nullptr));
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
  return std::string(kReplacementPrefix) + hex + ".tmp";
}

std::optional<FileIdentity> IdentityAt(int folder, const std::string& name) {
  struct stat st {};
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Links a nameless file under `name` in `folder`; fails when the name exists.
bool LinkNameless(int fd, int folder, const std::string& name) { return HostLink(fd, folder, name.c_str()) == 0; }

// Once the new file has its target's name, only the folder's sync makes the name outlast a power
// cut; without it the restore is not done, though the file is in place.
std::string SyncedOrWhy(int folder) {
  return SyncFolder(folder) ? std::string() : "its folder could not be synced: " + std::string(std::strerror(errno));
}

}  // namespace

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

std::optional<OpenFileFacts> FactsOf(int descriptor) {
  struct stat st {};
  if (fstat(descriptor, &st) != 0) return std::nullopt;
  return OpenFileFacts{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                       static_cast<mode_t>(st.st_mode & 07777)};
}

mode_t DefaultFileMode() {
  // The tool has one thread: nothing creates a file between the two calls.
  const mode_t mask = umask(022);
  umask(mask);
  return 0666 & ~mask;
}

void ReplacementFile::SetNamelessForTesting(bool allowed) { g_nameless_allowed = allowed; }

ReplacementFile::~ReplacementFile() {
  if (!committed_) Discard();
  if (fd_ >= 0) close(fd_);
  if (folder_ >= 0) close(folder_);
}

std::string ReplacementFile::Create(TextView target) {
  auto path = ResolveHostPath(target);
  if (!path || path->IsRoot()) return "its folder cannot be reached";
  folder_ = path->folder.Release();
  target_ = path->name;
  // A new file is private until it is complete: its mode is set just before it takes its place.
  if (g_nameless_allowed) fd_ = HostOpenAt(folder_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return {};
  if (g_nameless_allowed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
    return "cannot create the temporary file: " + std::string(std::strerror(errno));
  for (int attempt = 0; attempt < 8 && fd_ < 0; ++attempt) {
    name_ = RandomName();
    fd_ = HostOpenAt(folder_, name_.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ >= 0) return {};
  const std::string why = std::strerror(errno);
  name_.clear();
  return "cannot create the temporary file: " + why;
}

bool ReplacementFile::GiveName() {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string name = RandomName();
    if (LinkNameless(fd_, folder_, name)) {
      name_ = name;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool ReplacementFile::NameIsStillOurs() const {
  const auto ours = FactsOf(fd_);
  return !name_.empty() && ours && IdentityAt(folder_, name_) == ours->identity;
}

void ReplacementFile::Discard() {
  // Only while the name still leads to the file this process made: whatever else is there now
  // belongs to someone else.
  if (NameIsStillOurs()) HostUnlink(folder_, name_.c_str());
  name_.clear();
}

std::string ReplacementFile::Commit(const std::optional<FileIdentity>& replaced) {
  if (fd_ < 0) return "no temporary file";
  if (!replaced) {
    // Nothing may be there: a link to the target's name fails rather than replace what appeared.
    const bool linked = name_.empty() ? LinkNameless(fd_, folder_, target_)
                                      : NameIsStillOurs() && LinkNameless(fd_, folder_, target_);
    if (!linked) return errno == EEXIST ? "something appeared in its place meanwhile" : "linking the new file in failed";
    committed_ = true;
    Discard();  // the temporary name, when it had one; the file keeps its target's name
    return SyncedOrWhy(folder_);
  }
  if (name_.empty() && !GiveName()) return "naming the temporary file failed";
  if (IdentityAt(folder_, target_) != *replaced) return "it was changed or replaced meanwhile";
  if (!NameIsStillOurs()) {
    name_.clear();  // not ours any more: it stays where it is
    return "the temporary file was replaced by another";
  }
  if (HostRename(folder_, name_.c_str(), folder_, target_.c_str(), 0) != 0)
    return "renaming the temporary file over it failed";
  committed_ = true;
  name_.clear();
  return SyncedOrWhy(folder_);
}
