// Opens the small library by the name given, calls into it through dlsym, closes it and opens it
// again, so that its start routine runs on each fresh load.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  for (int round = 1; round <= 2; ++round) {
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      std::printf("dlopen: %s\n", dlerror());
      return 1;
    }
    auto* count = reinterpret_cast<int (*)()>(dlsym(library, "packme_count"));
    auto* table = static_cast<int*>(dlsym(library, "packme_table"));
    if (!count || !table) return 1;
    std::printf("round %d: count %d, table %d\n", round, count(), table[3]);
    std::fflush(stdout);
    if (dlclose(library) != 0) return 1;
  }
  return 0;
}
