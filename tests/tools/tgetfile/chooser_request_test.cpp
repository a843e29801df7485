// Tests of reading the program's requests and writing the answer into the file buffer.
#include "tools/tgetfile/chooser_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace {

// Filters in the request's layout: description and pattern pairs, each ending in a zero, with a
// final zero from the literal's own terminator.
const char16_t kExeFirst[] = u"EXE 文件 (*.exe)   \0*.exe\0DLL 文件 (*.dll)   \0*.dll\0";
const char16_t kZip[] = u"ZIP 压缩文件 (*.zip)   \0*.zip\0";

// An empty file buffer gives an empty name, and filter index zero picks the first filter.
TEST(SetupFromRequest, TheProgramsOpenRequest) {
  std::array<char16_t, 260> file{};
  FileChooserRequest request{};
  request.structSize = sizeof(request);
  request.filter = kExeFirst;
  request.file = file.data();
  request.fileSize = 260;
  request.fileTitleSize = 260;
  request.initialDir = u"\\Storage\\";
  request.title = u"选择可执行文件               ";
  request.flags = kChooserHideReadOnly;
  ChooserSetup setup = SetupFromRequest(kChooserOpen, request);
  EXPECT_EQ(setup.mode, kChooserOpen);
  ASSERT_EQ(setup.filters.size(), 2u);
  EXPECT_EQ(setup.filters[1].pattern, u"*.dll");
  EXPECT_EQ(setup.filter, 0u);
  EXPECT_EQ(setup.file, u"");
  EXPECT_EQ(setup.initial_dir, u"\\Storage\\");
  EXPECT_EQ(setup.flags, kChooserHideReadOnly);
  EXPECT_EQ(setup.default_ext, u"");
}

// The name is read from the buffer up to its zero; the description keeps its trailing blanks.
TEST(SetupFromRequest, TheProgramsSaveRequest) {
  std::array<char16_t, 260> file{};
  std::u16string_view name = u"UPX_532007_1";
  std::copy(name.begin(), name.end(), file.begin());
  FileChooserRequest request{};
  request.structSize = sizeof(request);
  request.filter = kZip;
  request.file = file.data();
  request.fileSize = 260;
  request.initialDir = u"\\";
  request.flags = 0x806;
  request.defaultExt = u"zip";
  ChooserSetup setup = SetupFromRequest(kChooserSave, request);
  EXPECT_EQ(setup.file, u"UPX_532007_1");
  EXPECT_EQ(setup.default_ext, u"zip");
  EXPECT_EQ(setup.flags, 0x806u);
  ASSERT_EQ(setup.filters.size(), 1u);
  EXPECT_EQ(setup.filters[0].description, u"ZIP 压缩文件 (*.zip)   ");
}

TEST(SetupFromRequest, FilterIndexAndUnterminatedName) {
  struct Row {
    std::uint32_t index;
    std::size_t filter;
  };
  // 1 selects the first filter and 2 the second. 0, 3 (past the two filters) and 0xFFFFFFFF all
  // fall back to the first.
  for (Row row : {Row{0, 0}, Row{1, 0}, Row{2, 1}, Row{3, 0}, Row{0xFFFFFFFF, 0}}) {
    SCOPED_TRACE(row.index);
    FileChooserRequest request{};
    request.filter = kExeFirst;
    request.filterIndex = row.index;
    EXPECT_EQ(SetupFromRequest(kChooserOpen, request).filter, row.filter);
  }
  // A file buffer without its zero is read only as far as its size says.
  std::array<char16_t, 4> full = {u'a', u'b', u'c', u'd'};
  FileChooserRequest request{};
  request.file = full.data();
  request.fileSize = 3;
  // A leading dot on the default extension is dropped.
  request.defaultExt = u".zip";
  ChooserSetup setup = SetupFromRequest(kChooserSave, request);
  EXPECT_EQ(setup.file, u"abc");
  EXPECT_EQ(setup.default_ext, u"zip");
}

// Writing succeeds only when the path and its zero fit: 14 characters need a size of 15. At 14 or
// less nothing changes, not even the buffer.
TEST(WriteChooserResult, FitsOrLeavesTheBufferAlone) {
  const Text path = u"\\Storage\\a.zip";  // 14 characters
  struct Row {
    std::uint32_t size;
    bool written;
  };
  for (Row row : {Row{260, true}, Row{15, true}, Row{14, false}, Row{1, false}, Row{0, false}}) {
    SCOPED_TRACE(row.size);
    std::array<char16_t, 300> buffer;
    buffer.fill(u'#');
    FileChooserRequest request{};
    request.file = buffer.data();
    request.fileSize = row.size;
    request.fileTitleSize = 260;  // with no title buffer, as the program sends it
    EXPECT_EQ(WriteChooserResult(request, path), row.written);
    if (row.written) {
      EXPECT_EQ(Text(buffer.data()), path);
      // Nothing past the terminating zero is touched.
      EXPECT_EQ(buffer[path.size() + 1], u'#');
      // 9 is the length of "\Storage\", where the name begins; 11 is just after "a.".
      EXPECT_EQ(request.fileOffset, 9);
      EXPECT_EQ(request.extensionOffset, 11);
    } else {
      EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char16_t c) { return c == u'#'; }));
      EXPECT_EQ(request.fileOffset, 0);
    }
  }
}

// The title receives the name after the last backslash. fileOffset 6 is the length of "\v1.2\",
// and a dot only in the folder part leaves extensionOffset at 0.
TEST(WriteChooserResult, TitleAndOffsetsWithoutExtension) {
  std::array<char16_t, 260> buffer{};
  std::array<char16_t, 8> title{};
  FileChooserRequest request{};
  request.file = buffer.data();
  request.fileSize = 260;
  request.fileTitle = title.data();
  request.fileTitleSize = 8;
  ASSERT_TRUE(WriteChooserResult(request, u"\\v1.2\\backup"));
  EXPECT_EQ(request.fileOffset, 6);
  EXPECT_EQ(request.extensionOffset, 0);  // the dot is in the folder, not the name
  EXPECT_EQ(Text(title.data()), u"backup");
}

}  // namespace
