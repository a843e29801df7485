// Which file a device path names, as the host's device and inode numbers, so that two paths are
// compared by what they resolve to (links, letter case and ".." included) and not by their text.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/text.h"

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at a device path, or nothing when it cannot be opened for
// reading (missing, a folder, outside the device, or held by a writer that shares nothing).
std::optional<FileIdentity> IdentityOf(TextView device_path);
