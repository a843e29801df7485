// The emulated device's storage: which host folder is its root and how device paths
// (backslash-separated, starting with "\") map to host paths. Only platform/ uses host paths.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

// The device root as a host folder without a trailing slash. Set once at start-up
// (KIVANO_ROOT, or the folder that holds "Program Files") and by tests for their own device.
void SetDeviceRoot(const std::string& host_root);
const std::string& DeviceRoot();

// The longest path the phone's file services accept is 259 characters.
constexpr std::size_t kMaxPath = 260;

// Host names mode, for tools that map host paths onto a device whose root is the host's "/"
// (kivano-zip): names are taken exactly as written, with no case folding, and any name the host
// can hold is accepted (all but "/", NUL and the path separator "\"). Off by default: the phone's
// rules hold.
void SetDeviceNamesExact(bool exact);
bool DeviceNamesExact();

// True when the phone could hold this as one file name: not empty, not "." or "..", and none
// of \ / : * ? " < > | or a control character. In host names mode only "/", NUL and "\" are
// refused.
bool IsDeviceName(std::u16string_view name);

// The components of a device path, "." and ".." taken away. A path without a leading backslash
// counts from the root, as on the phone. Gives nothing for a path of kMaxPath characters or
// more, one whose ".." would climb above the root, or one with a component the phone could not
// hold; callers treat that like a missing file.
std::optional<std::vector<Text>> DevicePathParts(TextView device_path);

// Host path of a device path, for messages and for handing a file to host tools; the layer itself
// reaches files through descriptors of the root (host_path.h), never through this text. The
// folder part is the real host folder, reached with links followed inside the root only; letter
// case is ignored, as the phone's file system does, where a folder has an entry of that name in
// another case. Gives nothing for what DevicePathParts refuses and where the folder cannot be
// reached inside the root.
std::optional<std::string> ToHostPath(TextView device_path);

// Device path of a host path inside the root ("\" for the root itself), or nothing outside it.
std::optional<Text> ToDevicePath(const std::string& host_path);
