// Host-side confinement check for the chooser kit.
#include "tools/tgetfile/root_guard.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/device.h"

namespace fs = std::filesystem;

namespace {

bool Contains(const fs::path& root, const fs::path& path) {
  auto [root_end, path_it] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

}  // namespace

bool StaysInRoot(const std::string& host_path) {
  std::error_code error;
  fs::path root = fs::canonical(DeviceRoot().empty() ? std::string("/") : DeviceRoot(), error);
  if (error) return false;
  fs::path resolved;
  if (fs::is_symlink(fs::symlink_status(host_path, error))) {
    resolved = fs::canonical(host_path, error);
  } else {
    resolved = fs::weakly_canonical(host_path, error);
  }
  return !error && Contains(root, resolved);
}
