// Device paths: mapping under the root, and confinement to it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/device.h"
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
  SetDeviceNamesExact(false);
  EXPECT_EQ(ToHostPath(u"\\REPORT.DOC"), root + "/report.doc");
  EXPECT_FALSE(ToHostPath(u"\\a:b").has_value());
  std::filesystem::remove_all(root);
}
