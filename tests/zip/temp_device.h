// A throw-away device for tests that touch files: a fresh temporary host folder made the device
// root, with helpers to put host files into it and read them back.
#pragma once

#include <string>

#include "deflate_helpers.h"
#include "platform/text.h"

class TempDevice {
 public:
  TempDevice();
  ~TempDevice();
  TempDevice(const TempDevice&) = delete;
  TempDevice& operator=(const TempDevice&) = delete;

  const std::string& root() const { return root_; }
  // Host path of a file name in the device root.
  std::string Host(const std::string& name) const { return root_ + "/" + name; }
  // Device path of a file name in the device root ("\name").
  static Text Device(const std::string& name);

  void Write(const std::string& name, const Bytes& bytes) const;
  Bytes Read(const std::string& name) const;

 private:
  std::string root_;
};
