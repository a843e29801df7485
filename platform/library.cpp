// Loading libraries of the device with dlopen, by full host path only, so that a plain name is
// never resolved through the host's own library search.
#include "platform/library.h"

#include <dlfcn.h>

#include "platform/host_path.h"
#include "platform/module.h"

namespace {

HMODULE LoadFrom(TextView device_path) {
  const auto host = RegularFileHostPath(device_path);
  if (!host) return nullptr;
  return reinterpret_cast<HMODULE>(dlopen(host->c_str(), RTLD_NOW | RTLD_LOCAL));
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
