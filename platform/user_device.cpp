// An installed program's per-user device: finding the installation's files and the user's data
// folder, and laying the device out without ever overwriting what the user put there.
#include "platform/user_device.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "platform/file.h"
#include "platform/fs.h"
#include "platform/host_fd.h"
#include "platform/replace.h"

namespace {

// The record's first line begins so; a file at the record's path that does not is not ours.
constexpr std::string_view kRecordHeader = "# Files this device got from ";

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? "/" : path.substr(0, slash);
}

std::string LastName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// What tells a copy of ours from anything else: its size and a 64-bit FNV-1a hash of its bytes.
// Not a defence against anyone; the user's own file simply never matches by accident.
struct Fingerprint {
  std::uint64_t size = 0;
  std::uint64_t hash = 0;
  bool operator==(const Fingerprint&) const = default;
};

Fingerprint FingerprintOf(const std::string& bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3u;
  return {bytes.size(), hash};
}

std::optional<std::string> ReadHostFile(const std::string& path, mode_t* mode) {
  const HostFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  *mode = st.st_mode & 07777;
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// What a device path holds now: for a file, its bytes, kept open with the change stamp it had
// before they were read, so that a replacement can tell whether it is still the file looked at.
struct Found {
  enum { Missing, File, Other } kind = Missing;
  std::string bytes;
  ::File file;
  FileChangeStamp stamp;
};

Found ReadDeviceFile(const Text& path) {
  Found found;
  const FileError opened =
      found.file.TryOpen(path, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting);
  if (opened == FileError::NotFound) {
    // Nothing of that name, or a dangling link: a link is something, and not ours to replace.
    found.kind = IsSymbolicLink(path) ? Found::Other : Found::Missing;
    return found;
  }
  const auto stamp = opened == FileError::None ? found.file.ChangeStamp() : std::nullopt;
  found.kind = Found::Other;
  if (!stamp) return found;
  found.stamp = *stamp;
  char buffer[1 << 16];
  for (;;) {
    const auto n = found.file.Read(buffer, sizeof buffer);
    if (!n) return found;
    if (*n == 0) break;
    found.bytes.append(buffer, *n);
  }
  found.kind = Found::File;
  return found;
}

const char* ReasonOf(const ReplaceResult& result) {
  switch (result.error) {
    case ReplaceError::None: return "no error";
    case ReplaceError::NotFound: return "its folder is missing";
    case ReplaceError::NotAFile: return "something other than a file is there";
    case ReplaceError::InUse: return "another program has it open";
    case ReplaceError::AccessDenied: return "it may not be written";
    case ReplaceError::Changed: return "another program changed it meanwhile";
    case ReplaceError::NotSynced:
    case ReplaceError::HostFailure:
    case ReplaceError::NotBegun: break;
  }
  return result.host_error != 0 ? std::strerror(result.host_error) : "it could not be written";
}

// Writes `bytes` at `target`: where `found` is a file (the caller has decided it is ours), in
// its place, only while it is unchanged since it was read; else under that name only while
// nothing else has taken it. A new file gets the execute bits of the source's mode where it has
// read bits; a replaced one keeps its mode and owner.
ReplaceResult WriteWhole(const Text& target, const std::string& bytes, mode_t source_mode,
                         const Found& found) {
  const bool replacing = found.kind == Found::File;
  FileReplacement replacement;
  const ReplaceResult begun = replacing ? replacement.Begin(found.file, kKeepMode | kKeepOwner)
                                        : replacement.Begin(target);
  if (!begun) return begun;
  if (replacing) replacement.RequireUnchangedSince(found.stamp);
  const int fd = replacement.file().Descriptor();
  struct stat st {};
  if (!replacing && (source_mode & 0111) != 0 && fstat(fd, &st) == 0) {
    if (fchmod(fd, (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2)) != 0) {
      return {ReplaceError::HostFailure, errno};
    }
  }
  if (replacement.file().Write(bytes.data(), bytes.size()) != bytes.size()) {
    return {ReplaceError::HostFailure, errno != 0 ? errno : EIO};
  }
  return replacement.Commit();
}

// The record: one line per kept file, "<hash> <size> <device path>", after its header.
std::map<Text, Fingerprint> ReadRecord(const std::string& text) {
  std::map<Text, Fingerprint> record;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) continue;
    char* end = nullptr;
    const std::uint64_t hash = std::strtoull(line.c_str(), &end, 16);
    if (end != line.c_str() + first) continue;
    const std::uint64_t size = std::strtoull(line.c_str() + first + 1, &end, 10);
    if (end != line.c_str() + second) continue;
    record[FromUtf8(line.substr(second + 1))] = {size, hash};
  }
  return record;
}

std::string RecordText(const std::string& version, const std::map<Text, Fingerprint>& record) {
  std::string text = std::string(kRecordHeader) + version +
                     "; a later version replaces each one that is still as written here.\n";
  for (const auto& [path, print] : record) {
    char head[64];
    std::snprintf(head, sizeof head, "%016llx %llu ", static_cast<unsigned long long>(print.hash),
                  static_cast<unsigned long long>(print.size));
    text += head + ToUtf8(path) + "\n";
  }
  return text;
}

Text ParentOf(const Text& device_path) {
  const std::size_t slash = device_path.rfind(u'\\');
  return slash == 0 || slash == Text::npos ? Text(u"\\") : device_path.substr(0, slash);
}

}  // namespace

std::optional<std::string> InstalledFilesFolder(const std::string& program_host_path,
                                                std::string_view relative) {
  char resolved[PATH_MAX];
  if (!realpath(program_host_path.c_str(), resolved)) return std::nullopt;
  const std::string bin = Folder(resolved);
  if (LastName(bin) != "bin") return std::nullopt;
  const std::string folder = Folder(bin) + (Folder(bin) == "/" ? "" : "/") + std::string(relative);
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return folder;
}

std::optional<std::string> UserDataFolder(std::string_view name) {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') {
    return std::string(data) + "/" + std::string(name);
  }
  std::string home;
  if (const char* env = std::getenv("HOME"); env && env[0] == '/') {
    home = env;
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/')
      return std::nullopt;
    home = found->pw_dir;
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return (home == "/" ? "" : home) + "/.local/share/" + std::string(name);
}

std::optional<std::string> MakeUserFolder(const std::string& root) {
  if (root.empty() || root[0] != '/') return "the device folder " + root + " is not an absolute path";
  for (std::size_t at = root.find('/', 1);; at = root.find('/', at + 1)) {
    const std::string folder = root.substr(0, at);
    if (mkdir(folder.c_str(), 0700) == 0) {
      // The new name must outlast a power cut, or the next start would find no device.
      const HostFd parent(open(Folder(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (parent) fsync(parent.get());
    } else if (errno != EEXIST) {
      return "cannot make the device folder " + folder + ": " + std::strerror(errno);
    }
    if (at == std::string::npos) break;
  }
  struct stat st {};
  if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "the device folder " + root + " is not a folder";
  }
  if (st.st_uid != geteuid()) return "the device folder " + root + " belongs to another user";
  if ((st.st_mode & 022) != 0) return "others may write to the device folder " + root;
  return std::nullopt;
}

std::vector<std::string> ApplyDeviceLayout(const DeviceLayout& layout) {
  std::vector<std::string> notes;
  for (const Text& folder : layout.folders) {
    if (CreateDirectory(folder)) {
      FlushFolder(ParentOf(folder));
    } else if (const std::uint32_t attributes = GetFileAttributes(folder);
               attributes == kInvalidAttributes || (attributes & kAttrDirectory) == 0) {
      notes.push_back("could not make the folder " + ToUtf8(folder));
    }
  }

  const Found record_file = ReadDeviceFile(layout.record);
  const bool new_device = record_file.kind == Found::Missing;
  const bool record_ours =
      new_device || (record_file.kind == Found::File && record_file.bytes.starts_with(kRecordHeader));
  const std::map<Text, Fingerprint> earlier =
      record_file.kind == Found::File ? ReadRecord(record_file.bytes) : std::map<Text, Fingerprint>{};
  std::map<Text, Fingerprint> record;

  for (const DeviceLayout::File& file : layout.files) {
    if (!file.kept_up_to_date && !new_device) continue;
    mode_t mode = 0;
    const auto source = ReadHostFile(file.source, &mode);
    if (!source) {
      // A sample the host lacks is simply not there; a missing part of the program is worth a word.
      if (file.kept_up_to_date) notes.push_back("cannot read " + file.source);
      continue;
    }
    const Fingerprint wanted = FingerprintOf(*source);
    const Found found = ReadDeviceFile(file.target);
    const std::string shown = ToUtf8(file.target);
    if (found.kind == Found::File && FingerprintOf(found.bytes) == wanted) {
      if (file.kept_up_to_date) record[file.target] = wanted;
      continue;
    }
    if (found.kind == Found::Other) {
      notes.push_back("left " + shown + " alone: it is not a file this program can read");
      continue;
    }
    const bool replacing = found.kind == Found::File;
    if (replacing) {
      const auto was = earlier.find(file.target);
      if (!file.kept_up_to_date || was == earlier.end() || was->second != FingerprintOf(found.bytes)) {
        if (file.kept_up_to_date) {
          notes.push_back("kept your own " + shown +
                          ": it is not the copy this program put there, so it was not updated");
        }
        continue;
      }
    }
    const ReplaceResult written = WriteWhole(file.target, *source, mode, found);
    if (written || written.error == ReplaceError::NotSynced) {
      if (file.kept_up_to_date) record[file.target] = wanted;
      continue;
    }
    // The earlier copy is still ours: the next start tries again.
    if (replacing) record[file.target] = FingerprintOf(found.bytes);
    if (written.error != ReplaceError::Changed || file.kept_up_to_date) {
      notes.push_back("could not write " + shown + ": " + ReasonOf(written));
    }
  }

  if (!record_ours) {
    notes.push_back("left " + ToUtf8(layout.record) + " alone: it is not this program's record");
  } else if (const std::string text = RecordText(layout.version, record);
             new_device || text != record_file.bytes) {
    const ReplaceResult written = WriteWhole(layout.record, text, 0, record_file);
    if (!written && written.error != ReplaceError::NotSynced) {
      notes.push_back("could not write " + ToUtf8(layout.record) + ": " + ReasonOf(written));
    }
  }
  return notes;
}
