// Resolution of device paths on the host, inside platform/ only: every access goes through a
// descriptor of the device root, so links are followed only inside it and no "..", link or race
// can reach a file outside. Device-path text rules are device.h's.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/device.h"
#include "platform/host_fd.h"
#include "platform/text.h"

// Each call below comes twice: on a given device, and on the current one (device.h). Code that
// runs on other threads takes a device and uses the first form.

// A device path resolved down to its last component: the folder that holds the entry (reached
// with links followed inside the root) and the entry's host name there, in the letter case the
// folder has it (or as written when no entry matches). The entry itself is not looked at: it may
// be missing, a link or anything else.
struct HostPath {
  HostFd folder;         // O_PATH descriptor of the folder; for the root itself, the root
  std::string name;      // "." for the root itself
  std::string relative;  // from the root, every folder in its host case ("." for the root)
  bool IsRoot() const { return name == "."; }
};

// Nothing when the path is not a device path (device.h), the root cannot be opened, or a folder
// on the way is missing, not a folder, or a link leading out of the root.
std::optional<HostPath> ResolveHostPath(const Device& device, TextView device_path);
std::optional<HostPath> ResolveHostPath(TextView device_path);

// Opens a path relative to the root as open(2) would, every link on it (the last one too, unless
// flags hold O_NOFOLLOW) followed as if the root were the file system's root. -1 with errno set
// on failure. Where the kernel lacks openat2, a path with any link on it is refused (ELOOP).
int OpenInRoot(const Device& device, const std::string& relative, int flags, mode_t mode = 0);
int OpenInRoot(const std::string& relative, int flags, mode_t mode = 0);

// Opens the entry of a resolved path: the last component too is followed inside the root unless
// flags hold O_NOFOLLOW. The device is the one the path was resolved on.
int OpenResolved(const Device& device, const HostPath& path, int flags, mode_t mode = 0);
int OpenResolved(const HostPath& path, int flags, mode_t mode = 0);

// The host path the kernel gives for an open descriptor (links resolved), or nothing.
std::optional<std::string> HostPathOfDescriptor(int fd);

// The real host path (no link on it) of the regular file a device path leads to, links followed
// inside the root, for the host calls that take only a path (exec, dlopen). Nothing when there
// is no such file.
std::optional<std::string> RegularFileHostPath(TextView device_path);

// The device path of the entry a descriptor refers to (every link resolved), or nothing when it
// lies outside the root or holds a name the device cannot show.
std::optional<Text> DevicePathOfDescriptor(const Device& device, int fd);
std::optional<Text> DevicePathOfDescriptor(int fd);

// Tests only: behave as on a kernel without openat2.
void SetOpenat2ForTesting(bool available);
