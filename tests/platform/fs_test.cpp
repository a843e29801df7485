// Folders and files by path: search, attributes, copy and delete.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file.h"
#include "platform/fs.h"
#include "tests/support/temp_device.h"

// b.exe is written before a.exe, and the listing below still comes back sorted. An exact file path
// yields that one entry. A bare folder path yields the folder itself with the directory bit set,
// not its contents.
TEST(FindFiles, ExactPathsAndFolderListings) {
  TempDevice device;
  device.Write(u"\\Storage\\b.exe", "b");
  device.Write(u"\\Storage\\a.exe", "a");
  device.MakeFolder(u"\\Storage\\Sub");
  device.Write(u"\\Storage\\.hidden", "h");
  // A colon cannot appear in a device path, so this file is made directly through the host path;
  // the listing below expects it to be left out.
  std::filesystem::path odd = device.Host(u"\\Storage") + "/bad:name";
  std::ofstream(odd) << "x";

  const auto exact = FindFiles(u"\\Storage\\a.exe");
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0].name, u"a.exe");
  EXPECT_EQ(FindFiles(u"\\Storage").at(0).attributes & kAttrDirectory, kAttrDirectory);
  EXPECT_TRUE(FindFiles(u"\\Storage\\none.exe").empty());
  EXPECT_TRUE(FindFiles(u"\\Storage\\*.exe").empty());  // no wildcard but "*.*" is expanded

  const auto all = FindFiles(u"\\Storage\\*.*");
  std::vector<Text> names;
  // The expected order is by code unit: '.' (0x2E) comes before 'S' (0x53), which comes before 'a'
  // (0x61), so ".hidden", "Sub", "a.exe", "b.exe".
  for (const auto& e : all) names.push_back(e.name);
  // Sorted; the name the phone cannot hold is not listed.
  EXPECT_EQ(names, (std::vector<Text>{u".hidden", u"Sub", u"a.exe", u"b.exe"}));
  // all[0] is ".hidden", so a leading dot in the name is what sets the hidden bit.
  EXPECT_EQ(all[0].attributes & kAttrHidden, kAttrHidden);
}

TEST(FileAttributes, ReadOnlyHiddenAndFailure) {
  TempDevice device;
  const Text ro = device.Write(u"\\ro.exe", "x");
  // Mode 0444 clears every write bit, which must read back as read-only. A plain writable file
  // reads back as exactly kAttrArchive, with no other bit.
  chmod(device.Host(ro).c_str(), 0444);
  EXPECT_EQ(GetFileAttributes(ro) & kAttrReadOnly, kAttrReadOnly);
  EXPECT_EQ(GetFileAttributes(device.Write(u"\\rw.exe", "x")), kAttrArchive);
  EXPECT_EQ(GetFileAttributes(u"\\missing"), kInvalidAttributes);
  // The path climbs above the device root, so it must fail like a missing path rather than reach
  // the host's /etc.
  EXPECT_EQ(GetFileAttributes(u"\\a\\..\\..\\etc"), kInvalidAttributes);
}

TEST(Folders, CreateCopyDeleteRemove) {
  TempDevice device;
  EXPECT_TRUE(CreateDirectory(u"\\Work"));
  EXPECT_FALSE(CreateDirectory(u"\\Work"));
  const Text src = device.Write(u"\\src.exe", "payload");
  device.Write(u"\\Work\\src.exe", "old and longer");
  // With fail-if-exists false, the copy replaces the longer target. Reading back exactly "payload"
  // shows the old file's tail is not left behind.
  EXPECT_TRUE(CopyFile(src, u"\\Work\\src.exe", false));
  EXPECT_EQ(device.Read(u"\\Work\\src.exe"), "payload");
  // Now fail-if-exists is true and the target is present, so the copy is refused.
  EXPECT_FALSE(CopyFile(src, u"\\Work\\src.exe", true));
  EXPECT_FALSE(RemoveDirectory(u"\\Work\\"));  // not empty
  {
    File holder;
    // The holder stays open only inside this block, and DeleteFile must refuse while it is open.
    ASSERT_TRUE(holder.Open(u"\\Work\\src.exe", FileAccess::Read, FileShare::Read, FileDisposition::OpenExisting));
    EXPECT_FALSE(DeleteFile(u"\\Work\\src.exe"));  // held open
  }
  // The holder's block has ended and its file is closed, so the same delete now succeeds.
  EXPECT_TRUE(DeleteFile(u"\\Work\\src.exe"));
  EXPECT_FALSE(DeleteFile(u"\\Work"));  // a folder is no file
  EXPECT_TRUE(RemoveDirectory(u"\\Work\\"));
  // The device root itself is never removed, even when it is empty.
  EXPECT_FALSE(RemoveDirectory(u"\\"));
}

TEST(Folders, SymbolicLinksAreFilesNotFolders) {
  TempDevice device;
  const std::string outside = device.root() + "-outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/keep.txt") << "keep";
  device.MakeFolder(u"\\Work");
  // The link points at a folder outside the device. Listing must not report it as a folder, and
  // DeleteFile must remove only the link, leaving keep.txt in place.
  std::filesystem::create_directory_symlink(outside, device.Host(u"\\Work\\link"));
  const auto entries = FindFiles(u"\\Work\\*.*");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].attributes & kAttrDirectory, 0u);
  EXPECT_TRUE(IsSymbolicLink(u"\\Work\\link"));
  EXPECT_TRUE(DeleteFile(u"\\Work\\link"));
  EXPECT_TRUE(std::filesystem::exists(outside + "/keep.txt"));
  std::filesystem::remove_all(outside);
}

TEST(Folders, MoveFileReplaceSwapsWholeFilesAndNeverWritesThroughALink) {
  TempDevice device;
  const std::string outside = device.root() + "-outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/keep.txt") << "keep";
  device.Write(u"\\new.bin", "new");
  device.Write(u"\\old.bin", "old");
  // The source's whole contents take the target's place, and the source name is gone afterwards.
  EXPECT_TRUE(MoveFileReplace(u"\\new.bin", u"\\old.bin"));
  EXPECT_EQ(device.Read(u"\\old.bin"), "new");
  EXPECT_FALSE(std::filesystem::exists(device.Host(u"\\new.bin")));

  std::filesystem::create_symlink(outside + "/keep.txt", device.Host(u"\\link"));
  device.Write(u"\\next.bin", "next");
  // Replacing a symbolic link swaps out the link itself: the name ends up as a plain file holding
  // "next", and the file it pointed to keeps "keep".
  EXPECT_TRUE(MoveFileReplace(u"\\next.bin", u"\\link"));
  EXPECT_EQ(device.Read(u"\\link"), "next");
  EXPECT_FALSE(std::filesystem::is_symlink(device.Host(u"\\link")));
  std::ifstream kept(outside + "/keep.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");

  device.MakeFolder(u"\\Dir");
  // A folder at either end, or a missing source, makes the move fail.
  EXPECT_FALSE(MoveFileReplace(u"\\old.bin", u"\\Dir"));
  EXPECT_FALSE(MoveFileReplace(u"\\Dir", u"\\moved"));
  EXPECT_FALSE(MoveFileReplace(u"\\missing", u"\\old.bin"));
  // Only a file (or a link) is ever replaced: a FIFO or a device node stays what it is.
  ASSERT_EQ(mkfifo(device.Host(u"\\pipe").c_str(), 0666), 0);
  EXPECT_FALSE(MoveFileReplace(u"\\old.bin", u"\\pipe"));
  EXPECT_TRUE(std::filesystem::is_fifo(device.Host(u"\\pipe")));
  // After the refused move, the source still holds its earlier contents.
  EXPECT_EQ(device.Read(u"\\old.bin"), "new");
  std::filesystem::remove_all(outside);
}
