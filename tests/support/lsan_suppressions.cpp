// Leak reports the window suites leave out: fontconfig's caches, which the window system keeps
// for the whole process and nobody frees. Read by LeakSanitizer only in sanitizer builds.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
