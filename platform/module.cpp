// Where the device is and where on it the running program lies.
#include "platform/module.h"

#include <climits>
#include <cstdlib>

#include "platform/device.h"

namespace {
// The program's device path, set by InitDevice or SetModuleFileName; empty before either runs.
Text g_module_path;
// Set for an installed program: its device's root and where it counts as lying on it.
std::string g_placed_root;
// Non-empty only after PlaceInstalledProgram, which tells InitDevice to use the placed root and
// path.
Text g_placed_path;
}  // namespace

void PlaceInstalledProgram(const std::string& root, TextView device_path) {
  g_placed_root = root;
  g_placed_path = Text(device_path);
}

std::optional<std::string> InitDevice(const std::string& program_host_path) {
  char resolved[PATH_MAX];
  if (!realpath(program_host_path.c_str(), resolved))
    return "cannot find the program file " + program_host_path;
  const std::string program = resolved;
  std::string root;
  const char* env = std::getenv("KIVANO_ROOT");
  // A non-empty KIVANO_ROOT wins over a placed root; an empty one counts as unset.
  if ((env && *env) || !g_placed_path.empty()) {
    const std::string named = env && *env ? env : g_placed_root;
    char root_resolved[PATH_MAX];
    if (!realpath(named.c_str(), root_resolved)) {
      return (env && *env ? "KIVANO_ROOT does not exist: " : "the device does not exist: ") + named;
    }
    root = root_resolved;
  } else {
    // The last "/Program Files/" decides: "/d/Program Files/Kivano/Kivano.exe" gives root "/d".
    const std::size_t at = program.rfind("/Program Files/");
    if (at == std::string::npos)
      return "the program file " + program +
             " lies outside a device: expected <root>/Program Files/Kivano/Kivano.exe or KIVANO_ROOT";
    root = program.substr(0, at);
  }
  // A program under "/Program Files/" leaves an empty prefix, which means the host root.
  SetDeviceRoot(root.empty() ? "/" : root);
  const auto device_path = g_placed_path.empty() ? ToDevicePath(program) : std::optional(g_placed_path);
  // A device path of "\" is the root folder itself, never a program file.
  if (!device_path || *device_path == u"\\")
    return "the program file " + program + " lies outside the device root " + root;
  // The resolved root replaces whatever KIVANO_ROOT held, so children see the same device.
  setenv("KIVANO_ROOT", root.empty() ? "/" : root.c_str(), 1);
  g_module_path = *device_path;
  return std::nullopt;
}

Text GetModuleFileName() { return g_module_path; }

void SetModuleFileName(TextView device_path) { g_module_path = Text(device_path); }

Text GetDocumentsFolder() { return u"\\My Documents"; }
