// File facts: size texts, path parts, the program's folder and the exclusive size query.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/file_facts.h"
#include "platform/module.h"
#include "tests/support/temp_device.h"

// 1024 stays in bytes while 1025 becomes 1.00 KB, so a unit is taken only above 1024 of the one
// below; 120000 / 1024 = 117.1875 shows as 117.19. Zero and every negative size, down to the
// smallest int32, give the empty text.
TEST(FormatSizeText, Table) {
  struct Case {
    std::int32_t n;
    const char16_t* text;
  };
  const Case cases[] = {
      {0, u""},           {-5, u""},          {-2147483647 - 1, u""},
      {1, u"1 Bytes"},    {512, u"512 Bytes"}, {1024, u"1024 Bytes"},
      {1025, u"1.00 KB"}, {1536, u"1.50 KB"},  {120000, u"117.19 KB"},
      {1048576, u"1024.00 KB"}, {1048577, u"1.00 MB"}, {5000000, u"4.77 MB"},
      {16777217, u"16.00 MB"}, {123456789, u"117.74 MB"}, {2147483647, u"2048.00 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(FormatSizeText(c.n), c.text);
  }
}

// Each case also checks that folder and name join back to the whole path, so the split loses and
// adds no character; the folder keeps its trailing backslash.
TEST(SplitPath, Table) {
  struct Case {
    const char16_t *path, *folder, *name;
  };
  const Case cases[] = {
      {u"\\Storage\\app.exe", u"\\Storage\\", u"app.exe"},
      {u"app.exe", u"", u"app.exe"},
      {u"\\Storage\\", u"\\Storage\\", u""},
      {u"\\", u"\\", u""},
      {u"", u"", u""},
      {u"\\a\\b\\c.d.exe", u"\\a\\b\\", u"c.d.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    const PathParts parts = SplitPath(c.path);
    EXPECT_EQ(parts.folder, c.folder);
    EXPECT_EQ(parts.name, c.name);
    EXPECT_EQ(parts.folder + parts.name, c.path);
  }
}

TEST(ProgramFolder, InAFolderAndInTheRoot) {
  SetModuleFileName(u"\\Program Files\\Kivano\\Kivano.exe");
  EXPECT_EQ(GetProgramPath(), u"\\Program Files\\Kivano\\Kivano.exe");
  EXPECT_EQ(GetProgramFolder(), u"\\Program Files\\Kivano");
  SetModuleFileName(u"\\Kivano.exe");
  EXPECT_EQ(GetProgramFolder(), u"");
  EXPECT_EQ(GetProgramFolder() + u"\\upx.exe", u"\\upx.exe");
  SetModuleFileName(u"Kivano.exe");
  EXPECT_EQ(GetProgramFolder(), u"\\");
}

// QueryFileSize answers 0 for every failure as well as for an empty file, so its result cannot
// tell these cases apart.
TEST(QueryFileSize, Cases) {
  TempDevice device;
  const Text normal = device.Write(u"\\Storage\\a.exe", std::string(1536, 'x'));
  const Text empty = device.Write(u"\\Storage\\empty.exe", "");
  EXPECT_EQ(QueryFileSize(normal), 1536);
  EXPECT_EQ(GetFileSizeText(normal), u"1.50 KB");
  EXPECT_EQ(QueryFileSize(u"\\Storage\\missing.exe"), 0);
  EXPECT_EQ(QueryFileSize(empty), 0);
  EXPECT_EQ(GetFileSizeText(empty), u"");
  EXPECT_EQ(QueryFileSize(u"\\Storage"), 0);  // a folder cannot be opened as a file

  // 259 characters open; 260 are refused, as the phone refuses them.
  const Text folder = Text(u"\\") + Text(200, u'd');
  device.MakeFolder(folder);
  const Text at_limit = device.Write(folder + u"\\" + Text(259 - folder.size() - 1, u'f'), "abc");
  ASSERT_EQ(at_limit.size(), 259u);
  EXPECT_EQ(QueryFileSize(at_limit), 3);
  const Text too_long = device.Write(folder + u"\\" + Text(260 - folder.size() - 1, u'f'), "abc");
  ASSERT_EQ(too_long.size(), 260u);
  EXPECT_EQ(QueryFileSize(too_long), 0);

  // Held open by another process: in use, size 0.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // The child opens the file and reports over `ready`; the parent queries only after reading that
  // byte, so the query surely overlaps the child's open handle.
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    close(release[1]);  // or the read below never sees the parent let go
    const int fd = open(device.Host(normal).c_str(), O_RDONLY);
    char c = fd >= 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(QueryFileSize(normal), 0);
  EXPECT_EQ(GetFileSizeText(normal), u"");
  // Closing the parent's write end gives the child's read an end of file, so it exits and drops
  // its handle; after waitpid the full size reads again.
  close(release[1]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(QueryFileSize(normal), 1536);
}

// A folder counts as existing, and a wildcard pattern is not matched against names even though
// a.dll would fit it.
TEST(FileExists, FilesAndFolders) {
  TempDevice device;
  device.MakeFolder(u"\\Windows");
  device.Write(u"\\Windows\\a.dll", "x");
  EXPECT_TRUE(FileExists(u"\\Windows"));
  EXPECT_TRUE(FileExists(u"\\Windows\\a.dll"));
  EXPECT_FALSE(FileExists(u"\\Windows\\b.dll"));
  EXPECT_FALSE(FileExists(u"\\Windows\\*.dll"));
}
