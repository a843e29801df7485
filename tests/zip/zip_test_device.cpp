// File-name helpers over the shared temporary device.
#include "zip_test_device.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

Text ZipTestDevice::Device(const std::string& name) {
  std::string path = "\\" + name;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return FromUtf8(path);
}

void ZipTestDevice::Write(const std::string& name, const Bytes& bytes) const {
  std::ofstream out(Host(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes ZipTestDevice::Read(const std::string& name) const {
  // A name that starts with "/" is used as a host path unchanged, which is how the /proc/self/fd/N
  // names from Unfinished are read.
  std::ifstream in(name.starts_with("/") ? name : Host(name), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ZipTestDevice::Unfinished() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root())) {
    const std::string name = entry.path().filename().string();
    // Hidden files being written sit beside their target, named ".kvz…tmp".
    if (name.starts_with(".kvz") && name.ends_with(".tmp")) names.push_back(name);
  }
  // A file being written with no name yet (O_TMPFILE) shows only among this process's open
  // files, as "<folder>/#<inode> (deleted)".
  const std::string unnamed = std::filesystem::canonical(root()).string() + "/#";
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // A descriptor closed between the listing and this read sets `error` and is skipped.
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with(unnamed) && target.ends_with(" (deleted)"))
      names.push_back(entry.path().string());
  }
  return names;
}

void ZipTestDevice::HoldAccessTime(const std::string& name) const {
  // The first time is the access time, a day after now; the second is the modification time, held
  // at a fixed value.
  const timespec times[2] = {{time(nullptr) + 86400, 0}, {1142328412, 0}};
  utimensat(AT_FDCWD, Host(name).c_str(), times, 0);
}
