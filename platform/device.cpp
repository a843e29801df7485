// Device paths to host paths and back, confined to the device root.
#include "platform/device.h"

#include <algorithm>
#include <climits>

#include "platform/host_path.h"

namespace {

std::string g_root;
bool g_names_exact = false;

}  // namespace

void SetDeviceRoot(const std::string& host_root) {
  ForgetRootDescriptor();
  g_root = host_root;
  while (g_root.size() > 1 && g_root.back() == '/') g_root.pop_back();
  if (g_root == "/") g_root.clear();  // the host's "/" itself: device paths map to "/..." directly
}

const std::string& DeviceRoot() { return g_root; }

void SetDeviceNamesExact(bool exact) { g_names_exact = exact; }
bool DeviceNamesExact() { return g_names_exact; }

bool IsDeviceName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (g_names_exact) {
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
  // Host names mode is bounded by the host's own limit, not the phone's.
  if (device_path.size() >= (g_names_exact ? std::size_t{PATH_MAX} : kMaxPath)) return std::nullopt;
  std::vector<Text> parts;
  std::size_t i = 0;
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
    if (!IsDeviceName(part)) return std::nullopt;
    parts.emplace_back(part);
  }
  return parts;
}

std::optional<std::string> ToHostPath(TextView device_path) {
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
  std::string path = host_path;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == g_root || (g_root.empty() && path == "/")) return Text(u"\\");
  if (path.compare(0, g_root.size(), g_root) != 0 || path.size() <= g_root.size() ||
      path[g_root.size()] != '/')
    return std::nullopt;
  Text device;
  std::size_t i = g_root.size();
  while (i < path.size()) {
    std::size_t j = path.find('/', i + 1);
    if (j == std::string::npos) j = path.size();
    const Text part = FromUtf8(std::string_view(path).substr(i + 1, j - i - 1));
    if (part.empty()) {
      i = j;
      continue;
    }
    if (!IsDeviceName(part)) return std::nullopt;
    device += u'\\';
    device += part;
    i = j;
  }
  return device.empty() ? Text(u"\\") : device;
}
