// Temporary device roots for the writer's tests.
#include "temp_device.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/device.h"

TempDevice::TempDevice() {
  // mkdtemp fills in the trailing XXXXXX in place, so the pattern must be a writable string ending
  // in exactly those six characters; it then names a newly created folder.
  std::string pattern = (std::filesystem::temp_directory_path() / "kivano-zip-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  // The folder becomes the device root before any test code runs, so device paths made by Device
  // land inside it.
  SetDeviceRoot(root_);
}

TempDevice::~TempDevice() {
  std::error_code ignored;
  // Errors go into `ignored` so that the destructor never throws, even when the folder is already
  // partly gone.
  std::filesystem::remove_all(root_, ignored);
}

Text TempDevice::Device(const std::string& name) {
  // Device paths start with a backslash and use backslashes between names, so "a/b.txt" becomes
  // "\a\b.txt".
  std::string path = "\\" + name;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return FromUtf8(path);
}

void TempDevice::Write(const std::string& name, const Bytes& bytes) const {
  std::ofstream out(Host(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes TempDevice::Read(const std::string& name) const {
  std::ifstream in(Host(name), std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
