// Test inputs and temporary devices for the packer stand-in's tests.
#include "upx_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "platform/device.h"

Bytes ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteHostFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes SampleElf() { return ReadHostFile("/bin/ls"); }

Bytes Zeros(std::size_t count) { return Bytes(count, 0); }

Bytes RandomBytes(std::size_t count, unsigned seed) {
  std::mt19937 engine(seed);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(engine());
  return bytes;
}

TempDevice::TempDevice(bool with_temp_folder) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kivano-upx-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  root_ = pattern;
  std::filesystem::create_directory(root_ + "/My Documents");
  if (with_temp_folder) std::filesystem::create_directory(root_ + "/Temp");
  SetDeviceRoot(root_);
}

TempDevice::~TempDevice() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string TempDevice::Host(TextView device_path) const {
  const auto host = ToHostPath(device_path);
  if (!host) throw std::invalid_argument("not a device path: " + ToUtf8(device_path));
  return *host;
}

bool TempDevice::Exists(TextView device_path) const { return std::filesystem::exists(Host(device_path)); }
