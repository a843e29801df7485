// Tests of what confirming a name leads to: open and save modes, the default extension, the
// overwrite question, "folder must exist", names the phone cannot hold and over-long paths.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/file_chooser_request.h"
#include "platform/device.h"
#include "tests/tools/tgetfile/chooser_test_device.h"
#include "tools/tgetfile/chooser_model.h"

namespace {

// The fixture device holds files and folders under Storage, a Temp folder, a file beside the
// device root and two Storage links leading out to it: one to an existing file and one dangling.
class ChooserConfirmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.File("Storage/backup.zip");
    device_.File("Storage/notes");
    device_.File("Storage/app.exe");
    device_.Folder("Storage/sub");
    // A folder whose name ends in the default extension, so typing it can show a folder match
    // winning over adding ".zip".
    device_.Folder("Storage/sub.zip");
    device_.Folder("Temp");
    // "../outside" lies beside the device root and is reached only through the links below.
    device_.File("../outside/outside.zip");
    device_.Link("Storage/linked.zip", device_.Outside() + "/outside.zip");
    device_.Link("Storage/dangling.zip", device_.Outside() + "/missing.zip");
  }

  static ChooserSetup Save(std::uint32_t flags) {
    ChooserSetup setup;
    setup.mode = kChooserSave;
    setup.initial_dir = u"\\Storage\\";
    setup.filters = {{u"ZIP 压缩文件 (*.zip)   ", u"*.zip"}};
    setup.flags = flags;
    setup.default_ext = u"zip";
    return setup;
  }

  ChooserTestDevice device_;
};

// The usual save flags: overwrite prompt, read-only hidden and folder must exist.
constexpr std::uint32_t kSaveFlags =
    kChooserOverwritePrompt | kChooserHideReadOnly | kChooserPathMustExist;

TEST_F(ChooserConfirmTest, SaveModeTable) {
  // 300 characters is already past the 259-character limit before any extension is added.
  const Text long_name(300, u'x');
  struct Row {
    const char* name;
    std::uint32_t flags;
    Text typed;
    ChooserStep step;
    Text path;
    ChooserRefusal refusal;
  };
  // Refused and Stay rows expect an empty path. For "too long once extended", 247 y's after the
  // 9-character "\Storage\" make 256, and adding ".zip" gives 260, one over the limit.
  const Row rows[] = {
      {"default extension added", kSaveFlags, u"UPX_532007_1", ChooserStep::Chosen,
       u"\\Storage\\UPX_532007_1.zip", ChooserRefusal::None},
      {"own extension kept", kSaveFlags, u"archive.7z", ChooserStep::Chosen,
       u"\\Storage\\archive.7z", ChooserRefusal::None},
      {"existing name asks", kSaveFlags, u"backup.zip", ChooserStep::AskOverwrite,
       u"\\Storage\\backup.zip", ChooserRefusal::None},
      {"existing after extension asks", kSaveFlags, u"backup", ChooserStep::AskOverwrite,
       u"\\Storage\\backup.zip", ChooserRefusal::None},
      {"existing without the flag", kChooserPathMustExist, u"backup.zip", ChooserStep::Chosen,
       u"\\Storage\\backup.zip", ChooserRefusal::None},
      {"relative folder", kSaveFlags, u"..\\Temp\\b", ChooserStep::Chosen, u"\\Temp\\b.zip",
       ChooserRefusal::None},
      {"full device path", kSaveFlags, u"\\Temp\\b", ChooserStep::Chosen, u"\\Temp\\b.zip",
       ChooserRefusal::None},
      {"missing folder refused", kSaveFlags, u"nosuch\\b", ChooserStep::Refused, u"",
       ChooserRefusal::FolderMissing},
      {"missing folder allowed", kChooserOverwritePrompt, u"nosuch\\b", ChooserStep::Chosen,
       u"\\Storage\\nosuch\\b.zip", ChooserRefusal::None},
      {"file as folder", kSaveFlags, u"notes\\b", ChooserStep::Refused, u"",
       ChooserRefusal::FolderMissing},
      {"folder name opens it", kSaveFlags, u"sub", ChooserStep::Entered, u"\\Storage\\sub\\",
       ChooserRefusal::None},
      {"folder named like the extension opens it", kSaveFlags, u"..\\Storage\\sub.zip",
       ChooserStep::Entered, u"\\Storage\\sub.zip\\", ChooserRefusal::None},
      {"missing folder typed as folder", kSaveFlags, u"nosuch\\", ChooserStep::Refused, u"",
       ChooserRefusal::FolderMissing},
      {"colon", kSaveFlags, u"a:b", ChooserStep::Refused, u"", ChooserRefusal::InvalidName},
      {"question mark", kSaveFlags, u"what?", ChooserStep::Refused, u"",
       ChooserRefusal::InvalidName},
      {"forward slash", kSaveFlags, u"a/b", ChooserStep::Refused, u"", ChooserRefusal::InvalidName},
      {"control character", kSaveFlags, u"a\tb", ChooserStep::Refused, u"",
       ChooserRefusal::InvalidName},
      {"above the root", kSaveFlags, u"..\\..\\b", ChooserStep::Refused, u"",
       ChooserRefusal::InvalidName},
      {"too long", kSaveFlags, long_name, ChooserStep::Refused, u"", ChooserRefusal::PathTooLong},
      {"too long once extended", kSaveFlags, Text(259 - 9 - 3, u'y'), ChooserStep::Refused, u"",
       ChooserRefusal::PathTooLong},
      {"link to outside", kSaveFlags, u"linked.zip", ChooserStep::Refused, u"",
       ChooserRefusal::Unreachable},
      {"dangling link", kSaveFlags, u"dangling", ChooserStep::Refused, u"",
       ChooserRefusal::Unreachable},
      {"blanks only", kSaveFlags, u"   ", ChooserStep::Stay, u"", ChooserRefusal::None},
  };
  // A fresh model for each row, so a row that enters a folder cannot shift the next one.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChooserModel model(Save(row.flags));
    ChooserOutcome outcome = model.Confirm(row.typed);
    EXPECT_EQ(outcome.step, row.step);
    EXPECT_EQ(outcome.path, row.path);
    EXPECT_EQ(outcome.refusal, row.refusal);
  }
}

// This name is one character shorter than the refused row in SaveModeTable, and it is accepted.
TEST_F(ChooserConfirmTest, LongestPathThatFitsIsChosen) {
  // "\Storage\" is 9 characters; with ".zip" the path is 259, the longest the phone takes.
  Text name(259 - 9 - 4, u'y');
  ChooserModel model(Save(kSaveFlags));
  ChooserOutcome outcome = model.Confirm(name);
  EXPECT_EQ(outcome.step, ChooserStep::Chosen);
  EXPECT_EQ(outcome.path.size(), 259u);
}

// Reuses the save setup switched to open mode with an exe filter. The default extension "zip" is
// still set, which the last check shows open mode ignores.
TEST_F(ChooserConfirmTest, OpenModeChoosesListedFilesAsTheyAre) {
  ChooserSetup setup = Save(kChooserOverwritePrompt | kChooserHideReadOnly);
  setup.mode = kChooserOpen;
  setup.filters = {{u"EXE 文件 (*.exe)   ", u"*.exe"}};
  ChooserModel model(setup);
  // Folders are listed before files and only app.exe passes the filter, so it is the last entry.
  ASSERT_EQ(model.Entries().back().name, u"app.exe");
  ChooserOutcome outcome = model.Activate(model.Entries().size() - 1);
  EXPECT_EQ(outcome.step, ChooserStep::Chosen);  // no overwrite question when opening
  EXPECT_EQ(outcome.path, u"\\Storage\\app.exe");
  // Open mode never adds an extension.
  EXPECT_EQ(model.Confirm(u"notes").path, u"\\Storage\\notes");
}

// The folder is checked again on confirm, not only when entered. With kChooserPathMustExist the
// vanished folder is refused; without it the name is still chosen inside it.
TEST_F(ChooserConfirmTest, TheFolderMustStillExistWhenConfirming) {
  device_.Folder("Storage/gone");
  ChooserSetup setup = Save(kSaveFlags);
  setup.initial_dir = u"\\Storage\\gone";
  ChooserModel model(setup);
  ASSERT_EQ(model.Folder(), u"\\Storage\\gone\\");
  // Removed on the host side, without the model being told.
  std::filesystem::remove(device_.Host("Storage/gone"));
  EXPECT_EQ(model.Confirm(u"b").refusal, ChooserRefusal::FolderMissing);

  setup.flags = kChooserOverwritePrompt;
  device_.Folder("Storage/gone");
  ChooserModel lenient(setup);
  std::filesystem::remove(device_.Host("Storage/gone"));
  EXPECT_EQ(lenient.Confirm(u"b").path, u"\\Storage\\gone\\b.zip");
}

}  // namespace
