// Loading libraries: a plain name is looked for in the program's folder, then \Windows, and
// never in the host's own library search path.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/library.h"
#include "platform/module.h"
#include "tests/support/temp_device.h"

namespace {

using MarkerFn = const char* (*)();

// An empty string means the module has no such export, so a wrong library and a missing entry both
// fail the comparisons.
std::string Marker(HMODULE module) {
  auto fn = reinterpret_cast<MarkerFn>(GetProcAddress(module, "KivanoMarker"));
  return fn ? fn() : "";
}

// The host-built library is copied in as marker.dll, overwriting any earlier copy, so the copies
// can be told apart only by what their marker returns.
void Install(const TempDevice& device, TextView folder, const char* library) {
  device.MakeFolder(folder);
  std::filesystem::copy_file(library, device.Host(Text(folder) + u"\\marker.dll"),
                             std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

TEST(LoadLibrary, SearchOrder) {
  TempDevice device;
  SetModuleFileName(u"\\Program Files\\Kivano\\Kivano.exe");
  // Nothing is installed yet, so a plain name finds nothing in either folder.
  EXPECT_EQ(LoadLibrary(u"marker.dll"), nullptr);

  Install(device, u"\\Windows", MARKER_WINDOWS);
  HMODULE from_windows = LoadLibrary(u"marker.dll");
  ASSERT_NE(from_windows, nullptr);
  EXPECT_EQ(Marker(from_windows), "windows");
  EXPECT_EQ(GetProcAddress(from_windows, "NoSuchEntry"), nullptr);
  FreeLibrary(from_windows);

  // With marker.dll in both folders, the program's folder, taken from the module file name set
  // above, wins over \Windows.
  Install(device, u"\\Program Files\\Kivano", MARKER_PROGRAM);
  HMODULE from_program = LoadLibrary(u"marker.dll");
  ASSERT_NE(from_program, nullptr);
  EXPECT_EQ(Marker(from_program), "program");
  FreeLibrary(from_program);

  // A full device path bypasses the search and loads the \Windows copy, even though the program
  // folder has one too.
  HMODULE by_path = LoadLibrary(u"\\Windows\\marker.dll");
  EXPECT_EQ(Marker(by_path), "windows");
  FreeLibrary(by_path);
}

TEST(LoadLibrary, NeverTheHostSearchPath) {
  TempDevice device;
  SetModuleFileName(u"\\Program Files\\Kivano\\Kivano.exe");
  // Names the host's own loader would find must fail here, as must a path that climbs above the
  // device root.
  EXPECT_EQ(LoadLibrary(u"libc.so.6"), nullptr);
  EXPECT_EQ(LoadLibrary(u"libm.so.6"), nullptr);
  EXPECT_EQ(LoadLibrary(u"\\..\\usr\\lib\\libm.so.6"), nullptr);
}
