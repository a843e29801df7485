// kivano-zip: the archive writer on the command line, for users and benchmarks without the GUI.
// It maps host paths onto a device whose root is the host's "/"; the writer itself is in zip/.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/device.h"
#include "platform/text.h"
#include "zip/archive_writer.h"

namespace {

void PrintUsage() {
  std::fprintf(stderr,
               "usage: kivano-zip ARCHIVE FILE...\n"
               "  Writes a new ZIP archive with one entry per FILE, named after the file.\n"
               "  NAME=FILE gives the entry the name NAME instead.\n");
}

// The device path of a host path: absolute, with "/" as the device root.
std::optional<Text> DevicePathOf(const std::string& host_path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(host_path, error);
  if (error) {
    return std::nullopt;
  }
  return ToDevicePath(absolute.lexically_normal().string());
}

struct AddRequest {
  std::string name;
  std::string host_path;
};

// "NAME=FILE" names the entry; a plain argument is a file added under its own file name.
AddRequest ParseRequest(const std::string& argument) {
  const std::size_t equals = argument.find('=');
  if (equals != std::string::npos && equals > 0) {
    return {argument.substr(0, equals), argument.substr(equals + 1)};
  }
  return {std::filesystem::path(argument).filename().string(), argument};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    PrintUsage();
    return 2;
  }
  SetDeviceRoot("/");
  const std::optional<Text> archive_path = DevicePathOf(argv[1]);
  const ArchiveHandle archive = archive_path ? ArchiveCreate(*archive_path) : nullptr;
  if (archive == nullptr) {
    std::fprintf(stderr, "kivano-zip: cannot create %s\n", argv[1]);
    return 1;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const AddRequest request = ParseRequest(argv[i]);
    const std::optional<Text> source = DevicePathOf(request.host_path);
    const ArchiveResult result =
        source ? ArchiveAddFile(archive, FromUtf8(request.name), *source)
               : ArchiveResult::CannotOpen;
    std::printf("%s <- %s: %s\n", request.name.c_str(), request.host_path.c_str(),
                ArchiveResultName(result));
    if (result != ArchiveResult::Ok) {
      status = 1;
    }
  }
  const ArchiveResult closed = ArchiveClose(archive);
  if (closed != ArchiveResult::Ok) {
    std::fprintf(stderr, "kivano-zip: closing %s: %s\n", argv[1], ArchiveResultName(closed));
    status = 1;
  }
  return status;
}
