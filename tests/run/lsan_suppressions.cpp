// Leak reports this suite leaves out: objects meant to live as long as the process and freed by
// nobody (the program's loaded icons, fontconfig's caches behind the offscreen window system).
// Read by LeakSanitizer only in sanitizer builds; nothing else calls it.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:LoadIcon\nleak:libfontconfig.so\n";
}
