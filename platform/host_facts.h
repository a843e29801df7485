// The phone's file facts read off a host file (inside platform/ only).
#pragma once

#include <optional>
#include <string>

#include "platform/file.h"

// Facts of an open descriptor, or of a path when fd is -1 (a symbolic link itself unless
// follow_links). `name` is the entry's own name: a name beginning with "." is hidden.
std::optional<FileInfo> HostFileInfo(int fd, const std::string& name,
                                     const std::string& path = std::string(),
                                     bool follow_links = true);
