// The temporary-file dance of an atomic replacement, on descriptors: the folder is reached once,
// confined to the device by the platform's resolution, and every later step works relative to it,
// so no step re-reads a path that could have changed meanwhile.
#include "tools/upx/replace_file.h"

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
#include <optional>
#include <string>

#include "platform/host_ops.h"
#include "platform/host_path.h"
#include "tools/upx/checksum.h"

namespace {

constexpr char kPrefix[] = ".~upx-";
constexpr char kSuffix[] = ".tmp";
constexpr std::size_t kChanceDigits = 16;
constexpr std::size_t kCheckDigits = 8;
constexpr std::size_t kNameLength = sizeof kPrefix - 1 + kChanceDigits + kCheckDigits + sizeof kSuffix - 1;

// The injected fault: which operation, and after how many more calls of it.
std::string g_fail_operation;
unsigned g_fail_countdown = 0;

bool Injected(const char* operation) {
  if (g_fail_countdown == 0 || g_fail_operation != operation || --g_fail_countdown != 0) return false;
  errno = EIO;
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The name's check: the chance digits and the identity of the inode that carries the name, so that
// a file given the name by anyone else (a copy, a new file) does not pass.
std::string Check(const std::string& chance, const struct stat& st) {
  std::string data = chance;
  for (const std::uint64_t v : {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)})
    for (int shift = 0; shift < 64; shift += 8) data.push_back(static_cast<char>(v >> shift));
  char hex[kCheckDigits + 1];
  std::snprintf(hex, sizeof hex, "%08x",
                static_cast<unsigned>(Crc32({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()})));
  return hex;
}

std::string TempName(const std::string& chance, const struct stat& st) {
  return kPrefix + chance + Check(chance, st) + kSuffix;
}

// The chance digits of a name of our pattern, or nothing.
std::optional<std::string> ChanceOf(const std::string& name) {
  if (name.size() != kNameLength || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string digits = name.substr(sizeof kPrefix - 1, kChanceDigits + kCheckDigits);
  if (digits.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
  return digits.substr(0, kChanceDigits);
}

std::optional<std::string> Chance() {
  unsigned char random[kChanceDigits / 2];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return std::nullopt;
  std::string hex;
  for (const unsigned char b : random) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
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
  DIR* dir = fdopendir(listing);
  if (!dir) {
    close(listing);
    return;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    const auto chance = ChanceOf(name);
    struct stat named {};
    // Only a regular file is opened at all: opening a device node can have effects of its own.
    if (!chance || fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
      continue;
    const int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    // A running replacement holds its file locked from before the file has this name until it
    // is renamed away: a lock taken here means the replacement that made it is gone.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && st.st_nlink == 1 &&
        name == TempName(*chance, st) && flock(fd, LOCK_EX | LOCK_NB) == 0)
      RemoveIfOurs(folder, name, st);
    close(fd);
  }
  closedir(dir);
}

// The temporary file: created without a name, locked, then linked under the name bound to its
// inode, so a kill at any point leaves nothing or a file the next run recognises. Where the file
// system has no nameless files it is created under a provisional name no clean-up ever takes and
// renamed without replacing; a kill between the two leaves that empty file behind there.
struct Temp {
  int fd = -1;
  std::string name;
  struct stat st {};
};

std::optional<Temp> CreateTemp(int folder) {
  const auto chance = Chance();
  if (!chance || Injected("create")) return std::nullopt;
  Temp temp;
  temp.fd = HostOpenAt(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  const bool nameless = temp.fd >= 0;
  const std::string provisional = kPrefix + *chance + ".new";
  if (!nameless && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    temp.fd = HostOpenAt(folder, provisional.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (temp.fd < 0) return std::nullopt;
  if (flock(temp.fd, LOCK_EX) == 0 && fstat(temp.fd, &temp.st) == 0) {
    temp.name = TempName(*chance, temp.st);
    // Neither way replaces a file that has the name already.
    if (nameless ? HostLink(temp.fd, folder, temp.name.c_str()) == 0
                 : HostRename(folder, provisional.c_str(), folder, temp.name.c_str(), RENAME_NOREPLACE) == 0)
      return temp;
  }
  if (!nameless) RemoveIfOurs(folder, provisional, temp.st);
  close(temp.fd);
  return std::nullopt;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    if (Injected("write")) return false;
    const ssize_t n = HostWrite(fd, bytes, count);
    if (n <= 0) return false;
    bytes += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Sync(int fd, const char* operation) { return !Injected(operation) && HostSync(fd) == 0; }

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

ReplaceResult ReplaceFileContents(const File& file, const FileChangeStamp& read_as,
                                  std::span<const std::uint8_t> bytes,
                                  const std::function<void(ReplaceStep)>& at_step) {
  struct stat original {};
  const auto real = file.DevicePath();
  if (!real || fstat(file.Descriptor(), &original) != 0 || !S_ISREG(original.st_mode)) return ReplaceResult::Unchanged;
  const auto path = ResolveHostPath(*real);
  if (!path || path->IsRoot()) return ReplaceResult::Unchanged;
  const HostFd folder(openat(path->folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat named {};
  if (!folder || fstatat(folder.get(), path->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      !SameFile(named, original))
    return ReplaceResult::Unchanged;

  RemoveLeftovers(folder.get());
  const auto temp = CreateTemp(folder.get());
  if (!temp) return ReplaceResult::Unchanged;
  const HostFd temp_fd(temp->fd);
  at_step(ReplaceStep::TempCreated);
  const std::size_t half = bytes.size() / 2;
  bool done = WriteAll(temp_fd.get(), bytes.data(), half);
  at_step(ReplaceStep::HalfWritten);
  done = done && WriteAll(temp_fd.get(), bytes.data() + half, bytes.size() - half);
  at_step(ReplaceStep::AllWritten);
  // The owner first: a change of owner clears the set-id bits that the mode then puts back.
  // Only root may give a file away, so a refused owner is no failure for anyone else.
  if (done && fchown(temp_fd.get(), original.st_uid, original.st_gid) != 0 && errno != EPERM) done = false;
  // The attributes after the mode: an access list sets the group's bits to its mask again.
  done = done && fchmod(temp_fd.get(), original.st_mode & 07777) == 0 &&
         CopyAttributes(file.Descriptor(), temp_fd.get()) && Sync(temp_fd.get(), "fsync");
  if (done) at_step(ReplaceStep::Synced);
  // Checked as late as can be: the rename follows at once.
  const bool changed = done && file.ChangeStamp() != read_as;
  done = done && !changed;
  // The name must still lead to the file that was read and locked, else another file would go.
  done = done && fstatat(folder.get(), path->name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         SameFile(named, original) && !Injected("rename") &&
         HostRename(folder.get(), temp->name.c_str(), folder.get(), path->name.c_str(), 0) == 0;
  if (!done) {
    RemoveIfOurs(folder.get(), temp->name, temp->st);
    return changed ? ReplaceResult::Changed : ReplaceResult::Unchanged;
  }
  const bool durable = !Injected("fsync-folder") && SyncFolder(folder.get());
  at_step(ReplaceStep::Renamed);
  return durable ? ReplaceResult::Replaced : ReplaceResult::NotDurable;
}

void FailReplaceOperationForTesting(const char* operation, unsigned nth) {
  g_fail_operation = operation;
  g_fail_countdown = nth;
}
