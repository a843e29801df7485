// The phone's file facts read off a host file (inside platform/ only).
#pragma once

#include <optional>
#include <string>

#include "platform/file.h"

// Facts of an open descriptor (an O_PATH one will do). `name` is the entry's own name: a name
// beginning with "." is hidden. Only folders and regular files have facts: the phone knows
// nothing else, and a FIFO or a device node must never be taken for a file.
std::optional<FileInfo> HostFileInfo(int fd, const std::string& name);

// Facts of the entry `name` in an open folder, a symbolic link as itself (a file that is not
// a folder, whatever it points at).
std::optional<FileInfo> HostEntryInfo(int folder, const std::string& name);
