// Temporary device roots for tests.
#include "tests/support/temp_device.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/device.h"

namespace fs = std::filesystem;

// mkdtemp fills in the six X's in place, so it needs the string's writable buffer. If it fails,
// the constructor throws before the device root is changed.
TempDevice::TempDevice() {
  std::string pattern = (fs::temp_directory_path() / "kivano-device-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  SetDeviceRoot(root_);
}

// Errors are collected rather than thrown, so a destructor that cannot remove the folder stays
// silent.
TempDevice::~TempDevice() {
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

// Backslashes become slashes, and a slash is added only when the path lacks one: "\a\b" gives root
// + "/a/b", "a" gives root + "/a", and an empty path gives root + "/".
std::string TempDevice::Host(TextView device_path) const {
  std::string host = root_;
  std::string path = ToUtf8(device_path);
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.empty() || path[0] != '/') host += '/';
  return host + path;
}

// Any existing file is overwritten. The device path comes back unchanged, as Text.
Text TempDevice::Write(TextView device_path, const std::string& bytes) const {
  const fs::path host = Host(device_path);
  fs::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary) << bytes;
  return Text(device_path);
}

std::string TempDevice::Read(TextView device_path) const {
  std::ifstream in(Host(device_path), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void TempDevice::MakeFolder(TextView device_path) const { fs::create_directories(Host(device_path)); }
