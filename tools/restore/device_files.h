// What lies at a restore's target on the device, seen through a descriptor of its folder
// (reached inside the device root), and the mode of a file the restore makes anew. The new file
// itself is platform/replace.h's.
#pragma once

#include <sys/types.h>

#include "platform/text.h"

// What a device path names now, a last link taken as itself.
enum class EntryKind {
  Missing,   // nothing, and its folder exists
  NoFolder,  // nothing, nor its folder
  File,      // a regular file
  Folder,
  Other,     // a FIFO, socket, device node or link: nothing a restore may replace
};
EntryKind EntryKindAt(TextView device_path);

// The permission bits a new file gets by default: 0666 less this process's umask.
mode_t DefaultFileMode();
