// The shared throw-away device, addressed the way the writer's tests think of it: by plain file
// names in the device root, with byte vectors.
#pragma once

#include <string>
#include <vector>

#include "deflate_helpers.h"
#include "platform/text.h"
#include "tests/support/temp_device.h"

class ZipTestDevice : public TempDevice {
 public:
  // Host path of a file name in the device root.
  std::string Host(const std::string& name) const { return root() + "/" + name; }
  // Device path of a file name in the device root ("\name").
  static Text Device(const std::string& name);

  void Write(const std::string& name, const Bytes& bytes) const;
  Bytes Read(const std::string& name) const;
  // The archive keeps a file's access time, which the first read may move on (relatime moves it
  // while it is not after the last write). This sets one a day ahead, which stays put, so that
  // archives of the same files made one after the other are the same.
  void HoldAccessTime(const std::string& name) const;
  // Names of the files an archive is being written to: hidden ones beside their target, and
  // as /proc/self/fd/N (a host path, which Read takes too) those that have no name yet.
  std::vector<std::string> Unfinished() const;
};
