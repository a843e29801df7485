// Device paths: mapping under the root, and confinement to it; the device as a value.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/device.h"
#include "platform/file.h"
#include "platform/host_path.h"
#include "tests/support/temp_device.h"

TEST(DevicePath, MapsUnderTheRoot) {
  TempDevice device;
  device.MakeFolder(u"\\Storage");
  device.MakeFolder(u"\\Temp");
  device.MakeFolder(u"\\a");
  const std::string root = std::filesystem::canonical(device.root()).string();
  struct Case {
    const char16_t* device;
    const char* host;  // below the root; nullptr: behaves like a missing file
  };
  const Case cases[] = {
      {u"\\Storage\\a.exe", "/Storage/a.exe"},
      {u"\\", ""},
      {u"Storage\\a.exe", "/Storage/a.exe"},
      {u"\\Temp\\\\x", "/Temp/x"},
      {u"\\a\\..\\b", "/b"},
      {u"\\a\\..\\..\\b", nullptr},
      {u"\\..", nullptr},
      {u"\\a\\.\\b", "/a/b"},
      {u"\\my file.exe", "/my file.exe"},
      {u"\\missing\\a.exe", nullptr},  // no such folder
      {u"\\a/b", nullptr},
      {u"\\a:b", nullptr},
      {u"\\a*", nullptr},
      {u"\\a?", nullptr},
      {u"\\\"a\"", nullptr},
      {u"\\a<b>", nullptr},
      {u"\\a|b", nullptr},
      {u"\\a\nb", nullptr},
      {u"\\文件.exe", "/文件.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.device));
    const auto host = ToHostPath(c.device);
    if (c.host) {
      ASSERT_TRUE(host.has_value());
      EXPECT_EQ(*host, root + c.host);
    } else {
      EXPECT_FALSE(host.has_value());
    }
  }
}

TEST(DevicePath, LengthLimit) {
  TempDevice device;
  const Text at_limit = u"\\" + Text(kMaxPath - 2, u'a');  // 259 characters
  EXPECT_TRUE(ToHostPath(at_limit).has_value());
  EXPECT_FALSE(ToHostPath(at_limit + u"a").has_value());
}

TEST(DevicePath, HostPathsBackToDevicePaths) {
  SetDeviceRoot("/r");
  EXPECT_EQ(ToDevicePath("/r"), Text(u"\\"));
  EXPECT_EQ(ToDevicePath("/r/Program Files/Kivano/Kivano.exe"), Text(u"\\Program Files\\Kivano\\Kivano.exe"));
  EXPECT_FALSE(ToDevicePath("/rx/a").has_value());
  EXPECT_FALSE(ToDevicePath("/other").has_value());
  EXPECT_FALSE(ToDevicePath("/r/a:b").has_value());
  SetDeviceRoot("/");
  EXPECT_EQ(ToDevicePath("/tmp/a"), Text(u"\\tmp\\a"));
  EXPECT_EQ(ToHostPath(u"\\tmp\\a"), std::string("/tmp/a"));
}

TEST(DevicePath, LetterCaseIsIgnoredLikeOnThePhone) {
  const std::string root = ::testing::TempDir() + "kivano-case";
  std::filesystem::create_directories(root + "/Program Files/Kivano");
  std::ofstream(root + "/Program Files/Kivano/upx.exe") << "x";
  SetDeviceRoot(root);
  EXPECT_EQ(ToHostPath(u"\\PROGRAM FILES\\kivano\\UPX.EXE"), root + "/Program Files/Kivano/upx.exe");
  EXPECT_EQ(ToHostPath(u"\\program files\\New.txt"), root + "/Program Files/New.txt");
  // A host name that is no UTF-8 is no name of the phone's: the lookup never takes it for one.
  std::ofstream(root + "/Program Files/Kivano/a\xFF.exe") << "x";
  EXPECT_EQ(ToHostPath(u"\\Program Files\\Kivano\\A\uFFFD.exe"), root + "/Program Files/Kivano/A\uFFFD.exe");
  std::filesystem::remove_all(root);
}

TEST(DevicePath, HostNamesModeTakesNamesExactly) {
  const std::string root = ::testing::TempDir() + "kivano-exact";
  std::filesystem::create_directories(root);
  std::ofstream(root + "/report.doc") << "x";
  SetDeviceRoot(root);
  SetDeviceNamesExact(true);
  EXPECT_EQ(ToHostPath(u"\\REPORT.DOC"), root + "/REPORT.DOC");
  EXPECT_EQ(ToHostPath(u"\\a:b*?.txt"), root + "/a:b*?.txt");
  EXPECT_EQ(ToDevicePath(root + "/x|y"), Text(u"\\x|y"));
  EXPECT_FALSE(ToDevicePath(root + "/a\\b").has_value());  // no device path can name it
  // Nor a name that is no UTF-8: its device path would name another file ("\xEF\xBF\xBD").
  EXPECT_FALSE(ToDevicePath(root + "/out\xFF.zip").has_value());
  EXPECT_FALSE(ToDevicePath(root + "/a\xC3/b").has_value());
  SetDeviceNamesExact(false);
  EXPECT_EQ(ToHostPath(u"\\REPORT.DOC"), root + "/report.doc");
  EXPECT_FALSE(ToHostPath(u"\\a:b").has_value());
  std::filesystem::remove_all(root);
}

// A device is a value: what holds one keeps its root and its name rules whatever becomes of the
// current device, and two devices side by side reach their own files.
TEST(Device, AHeldDeviceKeepsItsRootAndRules) {
  TempDevice first;
  first.Write(u"\\f.txt", "first");
  const std::shared_ptr<const Device> held = CurrentDevice();
  ASSERT_GE(held->root_fd(), 0);
  TempDevice second;
  second.Write(u"\\f.txt", "second");
  SetDeviceNamesExact(true);
  const auto read = [](File& file) {
    char buffer[16] = {};
    const auto n = file.Read(buffer, sizeof buffer);
    return n ? std::string(buffer, *n) : std::string("(failed)");
  };
  File mine;
  ASSERT_EQ(mine.TryOpen(*held, u"\\F.TXT", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting),
            FileError::None);
  EXPECT_EQ(read(mine), "first");
  File current;
  ASSERT_TRUE(current.Open(u"\\f.txt", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
  EXPECT_EQ(read(current), "second");
  // The current device takes names exactly now; the held one still by the phone's rules.
  EXPECT_FALSE(current.Open(u"\\F.TXT", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
  EXPECT_TRUE(IsDeviceName(u"a:b"));
  EXPECT_FALSE(IsDeviceName(*held, u"a:b"));
  EXPECT_EQ(ToDevicePath(*held, first.root() + "/x"), Text(u"\\x"));
  EXPECT_FALSE(ToDevicePath(first.root() + "/x").has_value());
  SetDeviceNamesExact(false);
  EXPECT_EQ(DeviceRoot(), second.root());
}

// A device made before its root exists reaches nothing; the current one opens its root at its
// next use once the folder is there.
TEST(Device, TheCurrentDeviceFindsARootMadeLater) {
  const std::string root = ::testing::TempDir() + "kivano-later";
  std::filesystem::remove_all(root);
  SetDeviceRoot(root);
  const Device early(root);
  EXPECT_LT(early.root_fd(), 0);
  EXPECT_FALSE(ToHostPath(u"\\a.txt").has_value());
  std::filesystem::create_directories(root);
  EXPECT_EQ(ToHostPath(u"\\a.txt"), std::filesystem::canonical(root).string() + "/a.txt");
  EXPECT_FALSE(ResolveHostPath(early, u"\\a.txt").has_value());
  std::filesystem::remove_all(root);
}
