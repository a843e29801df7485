// The installed program's device: the folders of the build tree's device, the two stand-ins
// kept up to date from the installation, and a few of the host's programs to pack.
#include "app/installed_device.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

#include "platform/module.h"
#include "platform/device.h"

namespace {

// The program's folder on the device, where the run looks for the packer.
constexpr char16_t kProgramFolder[] = u"\\Program Files\\Kivano";
// The device's folder in the user's data folder.
constexpr std::string_view kDataName = "kivano";

}  // namespace

DeviceLayout InstalledDeviceLayout(const std::string& installed, const std::string& version) {
  const Text program_folder = kProgramFolder;
  DeviceLayout layout;
  layout.folders = {u"\\My Documents", u"\\Program Files", program_folder, u"\\Storage",
                    u"\\Storage\\Samples", u"\\Temp", u"\\Windows"};
  layout.files = {{installed + "/upx.exe", program_folder + u"\\upx.exe", true},
                  {installed + "/tgetfile.dll", u"\\Windows\\tgetfile.dll", true}};
  // The same samples the build puts on its device, taken from this host.
  for (const char* name : {KIVANO_SAMPLE_PROGRAMS}) {
    std::string source = std::string("/usr/bin/") + name;
    if (access(source.c_str(), R_OK) != 0) source = std::string("/bin/") + name;
    layout.files.push_back({source, u"\\Storage\\Samples\\" + FromUtf8(name) + u".exe", false});
  }
  layout.record = program_folder + u"\\installed.txt";
  layout.version = "Kivano " + version;
  return layout;
}

std::optional<std::string> PrepareInstalledDevice(const std::string& program,
                                                  const std::string& version, std::FILE* notes) {
  const auto installed = InstalledFilesFolder(program, KIVANO_RUN_TIME_DIR);
  if (!installed) return std::nullopt;
  const Text program_path = Text(kProgramFolder) + u"\\Kivano.exe";
  if (const char* env = std::getenv("KIVANO_ROOT"); env && *env) {
    PlaceInstalledProgram(env, program_path);  // a device of the user's choice, used as it is
    return std::nullopt;
  }
  const auto root = UserDataFolder(kDataName);
  if (!root) return "cannot find your home folder for the device: set HOME or KIVANO_ROOT";
  PlaceInstalledProgram(*root, program_path);
  if (auto error = MakeUserFolder(*root)) return *error + "; KIVANO_ROOT may name another device";
  SetDeviceRoot(*root);
  for (const std::string& note : ApplyDeviceLayout(InstalledDeviceLayout(*installed, version))) {
    std::fprintf(notes, "Kivano: %s\n", note.c_str());
  }
  return std::nullopt;
}
