// ClearFolder: what goes at which depth, the folders it refuses, files it cannot delete, and
// symbolic links, which it never walks through.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file.h"
#include "run/backup.h"
#include "tests/run/run_device.h"

namespace {

namespace fs = std::filesystem;

// \W holds a file, a folder one level down holding a file and a folder two levels down, which
// holds a file and an empty folder three levels down.
class ClearFolderTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh RunDevice, so the tree is rebuilt before every call to
  // ClearFolder.
  void SetUp() override {
    device.Write(u"\\W\\top.exe", "1");
    device.Write(u"\\W\\one\\mid.exe", "2");
    device.Write(u"\\W\\one\\two\\deep.exe", "3");
    // The empty folder three levels down shows that folders below the second level go even when
    // they hold nothing.
    device.MakeFolder(u"\\W\\one\\two\\three");
  }
  RunDevice device;
};

TEST_F(ClearFolderTest, FilesGoAtEveryDepthAndFoldersFromTwoLevelsDown) {
  EXPECT_TRUE(ClearFolder(u"\\W\\", false));
  // With the flag off, first-level folders survive but are emptied: files go at every depth, and
  // "two" goes with everything under it, so only "one" remains.
  EXPECT_EQ(device.List(u"\\W"), std::vector<std::string>{"one"});
  EXPECT_TRUE(device.List(u"\\W\\one").empty());
}

TEST_F(ClearFolderTest, RemovingSubfoldersTakesTheFirstLevelToo) {
  // With the flag on, "one" goes too, yet the folder passed in is kept, only emptied.
  EXPECT_TRUE(ClearFolder(u"\\W\\", true));
  EXPECT_TRUE(device.List(u"\\W").empty());
  EXPECT_TRUE(device.Exists(u"\\W"));
}

TEST_F(ClearFolderTest, EmptyOrMissingFolderGivesFalse) {
  // The result is false both for a folder with nothing in it and for one that is not there, so the
  // result alone cannot tell these apart.
  device.MakeFolder(u"\\Empty");
  EXPECT_FALSE(ClearFolder(u"\\Empty\\", false));
  EXPECT_FALSE(ClearFolder(u"\\Missing\\", false));
}

TEST_F(ClearFolderTest, RootAndWindowsFolderAreRefused) {
  device.Write(u"\\Windows\\tgetfile.dll", "kit");
  // Both are refused even with subfolder removal on, the strongest setting.
  for (const char16_t* folder : {u"\\", u"\\Windows\\"}) {
    SCOPED_TRACE(ToUtf8(folder));
    EXPECT_FALSE(ClearFolder(folder, true));
  }
  EXPECT_TRUE(device.Exists(u"\\Windows\\tgetfile.dll"));
  // \W lies under the root, so top.exe still being there shows that the refused root was not
  // walked at all.
  EXPECT_TRUE(device.Exists(u"\\W\\top.exe"));
}

TEST_F(ClearFolderTest, FileThatCannotBeDeletedStaysAndTheWalkGoesOn) {
  File holder;
  // The open handle keeps top.exe from being deleted for as long as holder lives.
  ASSERT_TRUE(holder.Open(u"\\W\\top.exe", FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
  // One undeletable file neither stops the walk nor turns the result false: the entries after it
  // still go.
  EXPECT_TRUE(ClearFolder(u"\\W\\", false));
  EXPECT_TRUE(device.Exists(u"\\W\\top.exe"));
  EXPECT_FALSE(device.Exists(u"\\W\\one\\mid.exe"));
  EXPECT_FALSE(device.Exists(u"\\W\\one\\two"));
}

TEST_F(ClearFolderTest, LinksInsideAreRemovedAsFilesAndTheirTargetsStay) {
  device.Write(u"\\Outside\\keep.exe", "mine");
  device.Write(u"\\Outside\\sub\\keep.dll", "mine too");
  fs::create_directory_symlink(device.Host(u"\\Outside"), device.Host(u"\\W\\folder_link"));
  fs::create_directory_symlink(device.Host(u"\\Outside"), device.Host(u"\\W\\one\\two\\deep_link"));
  fs::create_symlink(device.Host(u"\\Outside\\keep.exe"), device.Host(u"\\W\\file_link"));
  // Both flag values run in turn on the same device, the second on the tree the first already
  // cleared.
  for (const bool remove_subfolders : {false, true}) {
    SCOPED_TRACE(remove_subfolders);
    // The result is not checked, since the second pass finds far less left to delete.
    ClearFolder(u"\\W\\", remove_subfolders);
    EXPECT_FALSE(device.Exists(u"\\W\\folder_link"));
    EXPECT_FALSE(device.Exists(u"\\W\\file_link"));
    EXPECT_FALSE(device.Exists(u"\\W\\one\\two"));
    EXPECT_EQ(device.Read(u"\\Outside\\keep.exe"), "mine");
    EXPECT_EQ(device.Read(u"\\Outside\\sub\\keep.dll"), "mine too");
  }
}

TEST_F(ClearFolderTest, WorkFolderThatIsALinkIsNotClearedThrough) {
  device.Write(u"\\Outside\\keep.exe", "mine");
  device.Write(u"\\Outside\\sub\\keep.dll", "mine too");
  fs::create_directory_symlink(device.Host(u"\\Outside"), device.Host(u"\\Program Files\\Kivano\\Temp"));
  // When the work folder itself is a link, ClearFolder gives false; the reads below show that
  // neither it nor RemoveWorkFolder deleted anything in the target.
  EXPECT_FALSE(ClearFolder(u"\\Program Files\\Kivano\\Temp\\", false));
  RemoveWorkFolder(u"\\Program Files\\Kivano\\Temp", {});
  EXPECT_EQ(device.Read(u"\\Outside\\keep.exe"), "mine");
  EXPECT_EQ(device.Read(u"\\Outside\\sub\\keep.dll"), "mine too");
}

}  // namespace
