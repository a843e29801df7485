// The emulated device's storage: which host folder is its root and how device paths
// (backslash-separated, starting with "\") map to host paths. Only platform/ uses host paths.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_fd.h"
#include "platform/text.h"

// The longest path the phone's file services accept is 259 characters.
constexpr std::size_t kMaxPath = 260;

// Whose rules a device's names follow. Exact is the host names mode, for tools that map host
// paths onto a device whose root is the host's "/" (kivano-zip): names are taken exactly as
// written, with no case folding, and any name the host can hold is accepted (all but "/", NUL
// and the path separator "\").
enum class DeviceNames { Phone, Exact };

// One emulated device: its root folder, its name rules, and a descriptor of the root that every
// access resolves beneath. It never changes once made, so threads may share one freely: what is
// handed a Device works on that device whatever becomes of the current one meanwhile.
class Device {
 public:
  // Opens the root; when it cannot be opened (not there yet), every access through this device
  // fails.
  explicit Device(const std::string& host_root, DeviceNames names = DeviceNames::Phone);

  // The root as a host folder without a trailing slash; empty for the host's "/" itself.
  const std::string& root() const { return root_; }
  bool names_exact() const { return names_ == DeviceNames::Exact; }
  DeviceNames names() const { return names_; }
  // O_PATH descriptor of the root, or -1.
  int root_fd() const { return root_fd_.get(); }

 private:
  std::string root_;
  DeviceNames names_;
  HostFd root_fd_;
};

// The device the functions without a Device argument work on: the program's one device. The
// handle keeps that device alive for whoever holds it, also after the current one is replaced.
// A current device whose root could not be opened is opened afresh at its next use, since the
// folder may have been made since.
std::shared_ptr<const Device> CurrentDevice();

// The current device's root. Set once at start-up (KIVANO_ROOT, or the folder that holds
// "Program Files") and by tests for their own device; a new root makes a new current device.
void SetDeviceRoot(const std::string& host_root);
std::string DeviceRoot();

// The current device's name rules, Phone by default.
void SetDeviceNamesExact(bool exact);
bool DeviceNamesExact();

// True when the phone could hold this as one file name: not empty, not "." or "..", and none
// of \ / : * ? " < > | or a control character. In host names mode only "/", NUL and "\" are
// refused.
bool IsDeviceName(const Device& device, std::u16string_view name);
bool IsDeviceName(std::u16string_view name);

// The components of a device path, "." and ".." taken away. A path without a leading backslash
// counts from the root, as on the phone. Gives nothing for a path of kMaxPath characters or
// more, one whose ".." would climb above the root, or one with a component the phone could not
// hold; callers treat that like a missing file.
std::optional<std::vector<Text>> DevicePathParts(const Device& device, TextView device_path);
std::optional<std::vector<Text>> DevicePathParts(TextView device_path);

// Host path of a device path, for messages and for handing a file to host tools; the layer itself
// reaches files through descriptors of the root (host_path.h), never through this text. The
// folder part is the real host folder, reached with links followed inside the root only; letter
// case is ignored, as the phone's file system does, where a folder has an entry of that name in
// another case. Gives nothing for what DevicePathParts refuses and where the folder cannot be
// reached inside the root.
std::optional<std::string> ToHostPath(TextView device_path);

// Device path of a host path inside the root ("\" for the root itself), or nothing outside it
// or when a name on it is not one the device can hold (not UTF-8, or refused by IsDeviceName).
std::optional<Text> ToDevicePath(const Device& device, const std::string& host_path);
std::optional<Text> ToDevicePath(const std::string& host_path);
