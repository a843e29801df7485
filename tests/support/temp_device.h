// A throw-away device root for one test: a temporary host folder set as the device root,
// removed again afterwards.
#pragma once

#include <string>

#include "platform/text.h"

class TempDevice {
 public:
  TempDevice();
  ~TempDevice();
  TempDevice(const TempDevice&) = delete;
  TempDevice& operator=(const TempDevice&) = delete;

  const std::string& root() const { return root_; }
  // Host path of a device path ("\a\b" -> <root>/a/b).
  std::string Host(TextView device_path) const;
  // Writes a file (creating its folders) and gives its device path back.
  Text Write(TextView device_path, const std::string& bytes) const;
  std::string Read(TextView device_path) const;
  void MakeFolder(TextView device_path) const;

 private:
  std::string root_;
};
