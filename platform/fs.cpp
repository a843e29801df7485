// Files and folders by device path over POSIX calls.
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/device.h"
#include "platform/host_facts.h"

namespace {

std::string LastComponent(const std::string& host) {
  const std::size_t slash = host.rfind('/');
  return host.substr(slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

std::uint32_t GetFileAttributes(TextView device_path) {
  const auto host = ToHostPath(device_path);
  if (!host) return kInvalidAttributes;
  const auto info = HostFileInfo(-1, LastComponent(*host), *host);
  return info ? info->attributes : kInvalidAttributes;
}

std::vector<FindData> FindFiles(TextView pattern) {
  std::vector<FindData> found;
  const std::size_t cut = pattern.rfind(u'\\');
  const TextView last = pattern.substr(cut == TextView::npos ? 0 : cut + 1);
  if (last != u"*.*" && last != u"*") {
    const auto host = ToHostPath(pattern);
    if (!host || last.empty()) return found;
    // A link is an entry of its own: the search reports it as a file, never what it points at.
    const auto info = HostFileInfo(-1, LastComponent(*host), *host, false);
    if (info) found.push_back({Text(last), info->attributes});
    return found;
  }
  const TextView folder = pattern.substr(0, cut == TextView::npos ? 0 : cut);
  const auto host = ToHostPath(folder);
  if (!host) return found;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(host->c_str()), closedir);
  if (!dir) return found;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    const Text wide = FromUtf8(name);
    if (!IsDeviceName(wide) || ToUtf8(wide) != name) continue;  // the phone could not hold it
    const auto info = HostFileInfo(-1, name, *host + "/" + name, false);
    if (!info) continue;
    found.push_back({wide, info->attributes});
  }
  std::sort(found.begin(), found.end(),
            [](const FindData& a, const FindData& b) { return a.name < b.name; });
  return found;
}

bool CreateDirectory(TextView device_path) {
  const auto host = ToHostPath(device_path);
  return host && mkdir(host->c_str(), 0777) == 0;
}

bool RemoveDirectory(TextView device_path) {
  const auto host = ToHostPath(device_path);
  return host && *host != DeviceRoot() && rmdir(host->c_str()) == 0;
}

bool CopyFile(TextView from, TextView to, bool fail_if_exists) {
  File source;
  if (!source.Open(from, FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting))
    return false;
  if (fail_if_exists && !FindFiles(to).empty()) return false;
  File target;
  if (!target.Open(to, FileAccess::Write, FileShare::None, FileDisposition::CreateAlways))
    return false;
  static constexpr std::size_t kChunk = 1 << 16;
  auto buffer = std::make_unique<char[]>(kChunk);
  for (;;) {
    const auto n = source.Read(buffer.get(), kChunk);
    if (!n) return false;
    if (*n == 0) break;
    if (target.Write(buffer.get(), *n) != *n) return false;
  }
  // The copy keeps the source's last-write time, as the phone's copy does.
  struct stat st {};
  if (fstat(source.Descriptor(), &st) == 0) {
    const timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(target.Descriptor(), times);
  }
  return true;
}

bool MoveFileReplace(TextView from, TextView to) {
  const auto source = ToHostPath(from);
  const auto target = ToHostPath(to);
  struct stat st {};
  if (!source || !target || lstat(source->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (lstat(target->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
  return rename(source->c_str(), target->c_str()) == 0;
}

bool DeleteFile(TextView device_path) {
  const auto host = ToHostPath(device_path);
  if (!host) return false;
  struct stat st {};
  if (lstat(host->c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  if (S_ISREG(st.st_mode)) {
    // The phone refuses to delete a file that someone holds open.
    File probe;
    const bool can_probe = access(host->c_str(), R_OK) == 0;
    if (can_probe && !probe.Open(device_path, FileAccess::Read, FileShare::None,
                                 FileDisposition::OpenExisting))
      return false;
  }
  return unlink(host->c_str()) == 0;
}

bool IsSymbolicLink(TextView device_path) {
  const auto host = ToHostPath(device_path);
  struct stat st {};
  return host && lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}
