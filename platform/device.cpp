// The device as a value (root, name rules, root descriptor), the current one, and device paths
// to host paths and back, confined to the device root.
#include "platform/device.h"

#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <mutex>

#include "platform/host_path.h"

namespace {

// The current device is replaced, never changed: a holder of the old one keeps it whole.
std::mutex g_current_lock;
// Null until the first CurrentDevice call; readers get a shared_ptr copy taken under
// g_current_lock.
std::shared_ptr<const Device> g_current;

// Trailing slashes go, so "/srv/dev//" becomes "/srv/dev"; an empty root stands for the host's
// "/".
std::string RootText(std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  if (root == "/") root.clear();  // the host's "/" itself: device paths map to "/..." directly
  return root;
}

// The device, and with it its root descriptor, is built before the lock is taken, so open never
// runs while the lock is held.
void ReplaceCurrent(const std::string& root, DeviceNames names) {
  auto device = std::make_shared<const Device>(root, names);
  const std::lock_guard<std::mutex> hold(g_current_lock);
  g_current = std::move(device);
}

}  // namespace

// root_fd_ is negative when the open fails; CurrentDevice then remakes the device.
Device::Device(const std::string& host_root, DeviceNames names)
    : root_(RootText(host_root)),
      names_(names),
      root_fd_(open(root_.empty() ? "/" : root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

std::shared_ptr<const Device> CurrentDevice() {
  const std::lock_guard<std::mutex> hold(g_current_lock);
  // The first call makes a device at the host's "/". A device whose root descriptor failed is
  // rebuilt with the same root and names on each call until the open succeeds.
  if (!g_current) {
    g_current = std::make_shared<const Device>("/");
  } else if (g_current->root_fd() < 0) {
    g_current = std::make_shared<const Device>(g_current->root(), g_current->names());
  }
  return g_current;
}

void SetDeviceRoot(const std::string& host_root) {
  // The root changes while the names mode is kept; SetDeviceNamesExact does the reverse.
  ReplaceCurrent(host_root, CurrentDevice()->names());
}

std::string DeviceRoot() { return CurrentDevice()->root(); }

void SetDeviceNamesExact(bool exact) {
  ReplaceCurrent(CurrentDevice()->root(), exact ? DeviceNames::Exact : DeviceNames::Phone);
}

bool DeviceNamesExact() { return CurrentDevice()->names_exact(); }

bool IsDeviceName(std::u16string_view name) { return IsDeviceName(*CurrentDevice(), name); }

bool IsDeviceName(const Device& device, std::u16string_view name) {
  // Empty, "." and ".." never name anything. Exact mode refuses only the backslash, the slash and
  // NUL; phone mode also refuses control characters, DEL and the punctuation listed below.
  if (name.empty() || name == u"." || name == u"..") return false;
  if (device.names_exact()) {
    constexpr char16_t kRefused[] = {u'\\', u'/', u'\0'};
    return name.find_first_of(std::u16string_view(kRefused, 3)) == std::u16string_view::npos;
  }
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    switch (c) {
      case u'\\': case u'/': case u':': case u'*': case u'?':
      case u'"': case u'<': case u'>': case u'|':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::optional<std::vector<Text>> DevicePathParts(TextView device_path) {
  return DevicePathParts(*CurrentDevice(), device_path);
}

std::optional<std::vector<Text>> DevicePathParts(const Device& device, TextView device_path) {
  // Host names mode is bounded by the host's own limit, not the phone's.
  if (device_path.size() >= (device.names_exact() ? std::size_t{PATH_MAX} : kMaxPath)) return std::nullopt;
  std::vector<Text> parts;
  std::size_t i = 0;
  // The bound is <= so that the part after the last backslash is read as well. For "\a\.\b\..\c"
  // the parts are a and c; empty parts from a leading or doubled backslash are skipped.
  while (i <= device_path.size()) {
    const std::size_t j = std::min(device_path.find(u'\\', i), device_path.size());
    const TextView part = device_path.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (parts.empty()) return std::nullopt;  // would climb above the root
      parts.pop_back();
      continue;
    }
    if (!IsDeviceName(device, part)) return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

std::optional<std::string> ToHostPath(TextView device_path) {
  // The path is resolved through descriptors, and the folder's host path is then read back from
  // its descriptor. A root path gives the folder itself; otherwise the name is appended, with no
  // doubled slash under "/".
  const auto path = ResolveHostPath(device_path);
  if (!path) return std::nullopt;
  const auto folder = HostPathOfDescriptor(path->folder.get());
  if (!folder) return std::nullopt;
  if (path->IsRoot()) return folder;
  std::string host = *folder;
  if (host != "/") host.push_back('/');
  host.append(path->name);
  return host;
}

std::optional<Text> ToDevicePath(const std::string& host_path) {
  return ToDevicePath(*CurrentDevice(), host_path);
}

std::optional<Text> ToDevicePath(const Device& device, const std::string& host_path) {
  const std::string& root = device.root();
  std::string path = host_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Trailing slashes are stripped first, so "/srv/dev/" matches the root "/srv/dev" and gives "\".
  if (path == root || (root.empty() && path == "/")) return Text(u"\\");
  // The root must be followed by '/', so the root "/srv/dev" does not claim "/srv/device". With an
  // empty root the prefix always matches, and the path must start with '/'.
  if (path.compare(0, root.size(), root) != 0 || path.size() <= root.size() ||
      path[root.size()] != '/')
    return std::nullopt;
  Text device_path;
  std::size_t i = root.size();
  while (i < path.size()) {
    // i always sits on a '/', and each name runs up to the next one; empty names from "//" are
    // skipped.
    std::size_t j = path.find('/', i + 1);
    if (j == std::string::npos) j = path.size();
    const std::string_view host_name = std::string_view(path).substr(i + 1, j - i - 1);
    const Text part = FromUtf8(host_name);
    if (part.empty()) {
      i = j;
      continue;
    }
    // A name that is no UTF-8 has no device name: the one it would get names another file.
    if (!IsDeviceName(device, part) || ToUtf8(part) != host_name) return std::nullopt;
    device_path += u'\\';
    device_path += part;
    i = j;
  }
  // When no name was collected, the device root is returned.
  return device_path.empty() ? Text(u"\\") : device_path;
}
