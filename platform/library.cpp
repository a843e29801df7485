// Loading libraries of the device with dlopen, through the descriptor of the file found in the
// device only, so that a plain name is never resolved through the host's own library search.
#include "platform/library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/host_path.h"
#include "platform/module.h"

namespace {

// Loads the file of the confined resolution through its descriptor, never by its path text
// again: a link swapped in on the way meanwhile cannot lead the load out of the device.
HMODULE LoadFrom(TextView device_path) {
  const auto path = ResolveHostPath(device_path);
  if (!path || path->IsRoot()) return nullptr;
  const HostFd file(OpenResolved(*path, O_RDONLY | O_NONBLOCK));
  struct stat st {};
  if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  return reinterpret_cast<HMODULE>(dlopen(self.c_str(), RTLD_NOW | RTLD_LOCAL));
}

}  // namespace

HMODULE LoadLibrary(TextView name_or_path) {
  if (name_or_path.find(u'\\') != TextView::npos) return LoadFrom(name_or_path);
  const Text program = GetModuleFileName();
  const Text folder = program.substr(0, program.rfind(u'\\') + 1);
  if (HMODULE module = LoadFrom(folder + Text(name_or_path))) return module;
  return LoadFrom(u"\\Windows\\" + Text(name_or_path));
}

void* GetProcAddress(HMODULE module, const char* name) {
  return module ? dlsym(reinterpret_cast<void*>(module), name) : nullptr;
}

void FreeLibrary(HMODULE module) {
  if (module) dlclose(reinterpret_cast<void*>(module));
}
