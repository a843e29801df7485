// Keeps the chooser inside the device root on the host side: whether a host path, followed
// through its symbolic links, still lies in the root. Device-path mapping itself is platform/'s.
#pragma once

#include <string>

// True when the host path lies inside the device root once every symbolic link on it is
// followed. A path that does not exist yet is judged by its deepest existing folder; a final
// symbolic link that leads nowhere counts as outside, since creating the file would follow it.
bool StaysInRoot(const std::string& host_path);
