// The run's own files in its work folder: temporary names, exclusive creation, removal by identity.
#include "run/work_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "platform/device.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace {

constexpr char16_t kTemporaryMark[] = u".kv~";
constexpr std::size_t kMarkLength = 4;
constexpr std::size_t kRandomDigits = 16;
// Names are random; a few tries only guard against a clash, a missing folder fails them all.
constexpr int kCreateTries = 8;

// The identity of the file an open handle holds, which no rename can change under it.
std::optional<FileIdentity> IdentityOfOpen(const File& file) {
  struct stat st {};
  if (fstat(file.Descriptor(), &st) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool IsHexDigit(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }

}  // namespace

Text TemporaryPath(TextView folder) {
  const std::size_t used = folder.size() + 1;  // the folder and its backslash
  if (used + 1 > kMaxPath - 1) return {};
  const std::size_t room = kMaxPath - 1 - used;
  Text name = room > kMarkLength ? Text(kTemporaryMark) : Text();
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  for (std::uint64_t bits = generator(); name.size() < room && name.size() < kMarkLength + kRandomDigits; bits >>= 4)
    name += kDigits[bits & 0xF];
  return Text(folder) + u"\\" + name;
}

bool IsTemporaryName(TextView name) {
  if (name.size() <= kMarkLength || !name.starts_with(kTemporaryMark)) return false;
  for (const char16_t c : name.substr(kMarkLength))
    if (!IsHexDigit(c)) return false;
  return true;
}

std::optional<MadeFile> CreateTemporaryFile(TextView folder) {
  for (int attempt = 0; attempt < kCreateTries; ++attempt) {
    const Text path = TemporaryPath(folder);
    if (path.empty()) return std::nullopt;
    File file;
    if (!file.Open(path, FileAccess::Write, FileShare::None, FileDisposition::CreateNew)) continue;
    if (const std::optional<FileIdentity> identity = IdentityOfOpen(file)) return MadeFile{path, *identity};
    file.Close();
    DeleteFile(path);  // made just now by this open, but it cannot be told apart later
    return std::nullopt;
  }
  return std::nullopt;
}

bool RemoveMadeFile(const MadeFile& file) {
  // An identity that cannot be read is no proof: the file stays.
  return IdentityOf(file.path) == file.identity && DeleteFile(file.path);
}
