// Tests of the scripted chooser kit and its test helpers: the recorded request read back field
// by field, the answers taken in call order across unloads, and exact texts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>

#include "app/file_chooser_request.h"
#include "tests/tools/fake_chooser.h"

namespace {

// Each test gets its own temporary folder with the fake installed under Windows inside it, so its
// script and log start empty.
class FakeChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kivano_fake_XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX of the writable buffer in place, so pattern then names
    // the folder it created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    ASSERT_TRUE(InstallFakeChooser(folder_ + "/Windows"));
  }
  // Removing the folder also removes the script and the log that ScopedFakeChooser wrote into it.
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Loads the installed fake afresh, calls it and unloads it, as the program does.
  int Call(int mode, FileChooserRequest* request) {
    // The library is opened and closed around every call, so the fake can only tell the call
    // number from the lines already in its log.
    void* kit = dlopen((folder_ + "/Windows/tgetfile.dll").c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(kit, nullptr) << dlerror();
    // -1 stands for a failed load or a missing symbol; the EXPECT above has already recorded that
    // failure.
    if (kit == nullptr) return -1;
    auto entry = reinterpret_cast<TGetFileFn>(dlsym(kit, "tGetFile"));
    int result = entry != nullptr ? entry(mode, request) : -1;
    dlclose(kit);
    return result;
  }

  std::string folder_;
};

// Embedded zeros separate the texts, and the literal's own final zero adds the list's closing
// extra zero.
const char16_t kExeFirst[] = u"EXE 文件 (*.exe)   \0*.exe\0DLL 文件 (*.dll)   \0*.dll\0";

TEST_F(FakeChooserTest, RecordsEveryFieldAndAnswersInOrder) {
  // Four answers for five calls: the fifth reads past the script's end and gets "cancel".
  ScopedFakeChooser fake(folder_,
                         {FakeChooserOk(u"\\Storage\\Windows\\tools.dll"), kFakeChooserCancel,
                          FakeChooserReturn(7), FakeChooserOk(std::u16string(20, u'x'))});
  // A buffer that is all zero is recorded as an empty file text with fileTrailing 0.
  std::array<char16_t, 260> file{};
  // Only its address matters: it is logged as the owner number.
  int owner_stand_in = 0;
  FileChooserRequest request{};
  request.structSize = sizeof(request);
  request.owner = &owner_stand_in;
  request.filter = kExeFirst;
  request.file = file.data();
  request.fileSize = 260;
  request.fileTitleSize = 260;
  request.initialDir = u"\\";
  request.title = u"选择可执行文件               ";
  request.flags = kChooserHideReadOnly;

  EXPECT_EQ(Call(kChooserOpen, &request), 1);
  EXPECT_EQ(Text(file.data()), u"\\Storage\\Windows\\tools.dll");
  // The buffer is cleared so the next check shows that the cancel answer left it untouched.
  file.fill(u'\0');
  EXPECT_EQ(Call(kChooserOpen, &request), 0);
  EXPECT_EQ(file[0], u'\0');
  EXPECT_EQ(Call(kChooserSave, &request), 7);
  // Twenty x's need 21 units with their zero, and 21 is more than fileSize, so the fake returns 0
  // without writing.
  request.fileSize = 20;  // the path needs 21 with its zero
  EXPECT_EQ(Call(kChooserOpen, &request), 0);
  EXPECT_EQ(file[0], u'\0');
  EXPECT_EQ(Call(kChooserOpen, &request), 0);  // past the script's end

  std::vector<FakeChooserCall> calls = fake.Calls();
  ASSERT_EQ(calls.size(), 5u);
  const FakeChooserCall& first = calls[0];
  EXPECT_FALSE(first.nullRequest);
  EXPECT_EQ(first.mode, kChooserOpen);
  EXPECT_EQ(first.structSize, sizeof(FileChooserRequest));
  EXPECT_TRUE(first.hasOwner);
  EXPECT_EQ(first.owner, reinterpret_cast<std::uintptr_t>(&owner_stand_in));
  EXPECT_EQ(first.instance, 0u);
  ASSERT_TRUE(first.filter.has_value());
  EXPECT_EQ(*first.filter, (std::vector<Text>{u"EXE 文件 (*.exe)   ", u"*.exe",
                                              u"DLL 文件 (*.dll)   ", u"*.dll"}));
  // FilterField counts both final zeros, which here equals the literal's length in units.
  EXPECT_EQ(first.filterUnits,
            sizeof(kExeFirst) / sizeof(char16_t));  // the literal's zero ends the list
  EXPECT_EQ(first.customFilter, 0u);
  EXPECT_EQ(first.customFilterSize, 0u);
  EXPECT_EQ(first.filterIndex, 0u);
  // The first call saw the buffer before the answer wrote into it.
  EXPECT_EQ(first.file, Text());
  EXPECT_EQ(first.fileTrailing, 0u);
  EXPECT_EQ(first.fileSize, 260u);
  EXPECT_EQ(first.fileTitle, 0u);
  EXPECT_EQ(first.fileTitleSize, 260u);
  EXPECT_EQ(first.initialDir, Text(u"\\"));
  EXPECT_EQ(first.title, Text(u"选择可执行文件               "));
  EXPECT_EQ(first.flags, kChooserHideReadOnly);
  EXPECT_EQ(first.fileOffset, 0);
  EXPECT_EQ(first.extensionOffset, 0);
  EXPECT_EQ(first.defaultExt, std::nullopt);
  EXPECT_EQ(first.custData, 0);
  EXPECT_EQ(first.hook, 0u);
  EXPECT_EQ(first.templateName, std::nullopt);
  EXPECT_EQ(first.answer, u"ok \\Storage\\Windows\\tools.dll");
  EXPECT_EQ(first.result, 1);

  // The buffer is recorded as handed in, not as answered.
  EXPECT_EQ(calls[1].file, Text());
  EXPECT_EQ(calls[1].answer, u"cancel");
  EXPECT_EQ(calls[2].mode, kChooserSave);
  EXPECT_EQ(calls[2].result, 7);
  EXPECT_EQ(calls[3].result, 0);
  // The logged answer is the fallback "cancel", because no script line was left for the fifth
  // call.
  EXPECT_EQ(calls[4].answer, u"cancel");
}

TEST_F(FakeChooserTest, TextsComeBackUnitForUnit) {
  ScopedFakeChooser fake(folder_, {kFakeChooserCancel});
  const Text odd = Text(u"quote\" back\\slash tab\t nl\n 文件 ") + char16_t(0xD800) + u"x" +
                   char16_t(0xDC00) + u"😀";
  // The text ends at the zero after UPX, and the four non-zero units after it are counted as
  // fileTrailing.
  std::array<char16_t, 8> file = {u'U', u'P', u'X', u'\0', u'j', u'u', u'n', u'k'};
  FileChooserRequest request{};
  request.structSize = sizeof(request);
  request.title = odd.c_str();
  request.defaultExt = u"zip";
  request.file = file.data();
  request.fileSize = 8;
  // custData is logged signed, so a negative value survives the round trip.
  request.custData = -5;
  EXPECT_EQ(Call(kChooserSave, &request), 0);
  std::vector<FakeChooserCall> calls = fake.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].title, odd);
  EXPECT_FALSE(calls[0].hasOwner);
  EXPECT_EQ(calls[0].filter, std::nullopt);
  EXPECT_EQ(calls[0].file, Text(u"UPX"));
  EXPECT_EQ(calls[0].fileTrailing, 4u);
  EXPECT_EQ(calls[0].defaultExt, Text(u"zip"));
  EXPECT_EQ(calls[0].custData, -5);
}

TEST_F(FakeChooserTest, ScriptAndLogHelpers) {
  // An empty answer would be skipped as a blank line and shift every later answer.
  EXPECT_FALSE(WriteFakeChooserScript(folder_ + "/s.txt", {"cancel", ""}));
  EXPECT_FALSE(WriteFakeChooserScript(folder_ + "/s.txt", {"# note"}));
  EXPECT_FALSE(WriteFakeChooserScript(folder_ + "/s.txt", {"ok \\a\nret 1"}));
  EXPECT_TRUE(ReadFakeChooserLog(folder_ + "/none.jsonl").empty());
  EXPECT_THROW(ParseFakeChooserRecord("{\"mode\":0,"), std::runtime_error);
  // A complete object without the record's other keys is also refused.
  EXPECT_THROW(ParseFakeChooserRecord("{\"mode\":0}"), std::runtime_error);

  {
    // An empty script can be filled in later; AddAnswers appends to it.
    ScopedFakeChooser fake(folder_, {});
    fake.AddAnswers({FakeChooserReturn(-1)});
    // With a null request, ret still returns its number, and the record keeps only mode,
    // request:null, answer and result.
    EXPECT_EQ(Call(kChooserOpen, nullptr), -1);
    std::vector<FakeChooserCall> calls = fake.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].nullRequest);
  }
  // Once the scope ends, both variables are put back as they were, which here is unset.
  EXPECT_EQ(getenv("KIVANO_FAKE_CHOOSER_LOG"), nullptr);
  EXPECT_EQ(getenv("KIVANO_FAKE_CHOOSER_SCRIPT"), nullptr);
}

}  // namespace
