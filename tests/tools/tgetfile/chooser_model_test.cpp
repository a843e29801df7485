// Tests of the chooser model's listing and moving between folders: order, filters, the parent
// entry, and confinement to the device root (links, unholdable names, the starting folder).
#include "tools/tgetfile/chooser_model.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app/file_chooser_request.h"
#include "tests/tools/tgetfile/chooser_test_device.h"

namespace {

// Entry names in the order the model lists them.
std::vector<Text> Names(const ChooserModel& model) {
  std::vector<Text> names;
  for (const ChooserEntry& entry : model.Entries()) names.push_back(entry.name);
  return names;
}

// Open mode with the exe filter first and then dll, starting by default at the device root.
ChooserSetup ExeDllSetup(Text initial_dir = u"\\") {
  ChooserSetup setup;
  setup.mode = kChooserOpen;
  setup.initial_dir = std::move(initial_dir);
  setup.filters = {{u"EXE 文件 (*.exe)   ", u"*.exe"}, {u"DLL 文件 (*.dll)   ", u"*.dll"}};
  setup.flags = kChooserHideReadOnly;
  return setup;
}

class ChooserModelTest : public ::testing::Test {
 protected:
  ChooserTestDevice device_;
};

// Folders come first, then files. Names are ordered ignoring case (A before b, B.EXE before
// z.exe), and B.EXE still passes *.exe. The dot-led name and readme.txt are left out.
TEST_F(ChooserModelTest, ListsFoldersFirstThenFilteredFilesInNameOrder) {
  for (const char* folder : {"b", "A"}) device_.Folder(folder);
  for (const char* file : {"z.exe", "B.EXE", "c.dll", "readme.txt", ".hidden.exe"})
    device_.File(file);
  ChooserModel model(ExeDllSetup());
  EXPECT_EQ(model.Folder(), u"\\");
  EXPECT_EQ(Names(model), (std::vector<Text>{u"A", u"b", u"B.EXE", u"z.exe"}));
  EXPECT_EQ(model.Entries()[0].kind, EntryKind::Folder);
  EXPECT_EQ(model.Entries()[2].kind, EntryKind::File);

  // Changing the filter relists at once; folders stay whatever the filter.
  model.SelectFilter(1);
  EXPECT_EQ(model.FilterIndex(), 1u);
  EXPECT_EQ(Names(model), (std::vector<Text>{u"A", u"b", u"c.dll"}));
}

// Below the root the parent entry comes first. Activating it moves up one level and returns the
// new folder as the outcome's path.
TEST_F(ChooserModelTest, ParentEntryLeadsUpAndNeverAboveTheRoot) {
  device_.File("Storage/Windows/tools.dll");
  ChooserModel model(ExeDllSetup(u"\\Storage\\Windows\\"));
  ASSERT_EQ(model.Folder(), u"\\Storage\\Windows\\");
  ASSERT_EQ(model.Entries().front().kind, EntryKind::Parent);

  EXPECT_EQ(model.Activate(0).step, ChooserStep::Entered);
  EXPECT_EQ(model.Folder(), u"\\Storage\\");
  EXPECT_EQ(model.Activate(0).path, u"\\");
  EXPECT_EQ(Names(model), std::vector<Text>{u"Storage"});  // no parent entry at the root

  // Every typed path that would pass above the root is refused as an invalid name, even one that
  // first goes down a level. The folder never moves.
  for (const char16_t* climb : {u"..", u"..\\", u"\\..\\Storage", u"Storage\\..\\..\\x"}) {
    SCOPED_TRACE(ToUtf8(climb));
    ChooserOutcome outcome = model.Confirm(climb);
    EXPECT_EQ(outcome.step, ChooserStep::Refused);
    EXPECT_EQ(outcome.refusal, ChooserRefusal::InvalidName);
    EXPECT_EQ(model.Folder(), u"\\");
  }
}

// Names with a colon, a wildcard, a quote, an angle bracket, a bar, a backslash or a control
// character are dropped, and so is a folder whose name has a colon.
TEST_F(ChooserModelTest, NamesThePhoneCannotHoldAreNotListed) {
  device_.File("good.exe");
  for (const char* name : {"a:b.exe", "a*b.exe", "a?b.exe", "a\"b.exe", "a<b.exe", "a>b.exe",
                           "a|b.exe", "a\\b.exe", "tab\t.exe", "bell\x07.exe"}) {
    device_.File(name);
  }
  device_.Folder("bad:folder");
  ChooserModel model(ExeDllSetup());
  EXPECT_EQ(Names(model), std::vector<Text>{u"good.exe"});
}

// Link targets are read with the device root as "/" and ".." stopping at it. Links that resolve
// outside, or to nothing, are not listed.
TEST_F(ChooserModelTest, LinksLeadingOutsideTheRootAreNeitherListedNorFollowed) {
  device_.File("Storage/inner.exe");
  device_.File("../outside/secret.exe");
  device_.Link("out", device_.Outside());
  device_.Link("out.exe", device_.Outside() + "/secret.exe");
  device_.Link("dangling.exe", device_.Outside() + "/missing.exe");
  device_.Link("climb", "..");  // ".." stops at the root: a link to the root itself
  device_.Link("in", "/Storage");  // absolute targets count from the device's root
  device_.Link("in.exe", "Storage/inner.exe");
  ChooserModel model(ExeDllSetup());
  // climb, in and Storage are listed as folders, followed by the one file link that stays inside;
  // out, out.exe and dangling.exe are absent.
  EXPECT_EQ(Names(model), (std::vector<Text>{u"climb", u"in", u"Storage", u"in.exe"}));
  EXPECT_EQ(model.Entries()[0].kind, EntryKind::Folder);

  // Typing a path through any of those links is refused as Unreachable, whether it names the link
  // or a file behind it.
  for (const char16_t* typed :
       {u"out\\", u"out", u"out\\secret.exe", u"out.exe", u"dangling.exe"}) {
    SCOPED_TRACE(ToUtf8(typed));
    ChooserOutcome outcome = model.Confirm(typed);
    EXPECT_EQ(outcome.step, ChooserStep::Refused);
    EXPECT_EQ(outcome.refusal, ChooserRefusal::Unreachable);
    EXPECT_EQ(model.Folder(), u"\\");
  }
  // A link that stays inside is an ordinary folder of the device.
  EXPECT_EQ(model.Activate(1).step, ChooserStep::Entered);
  EXPECT_EQ(model.Folder(), u"\\in\\");
  // Inside the link the listing is that of Storage: the parent entry and inner.exe.
  EXPECT_EQ(Names(model), (std::vector<Text>{u"..", u"inner.exe"}));
}

// Neither a FIFO matching the filter nor a link to it is listed; good.exe alone remains.
TEST_F(ChooserModelTest, FifosAndLinksToThemAreNoFiles) {
  device_.File("good.exe");
  ASSERT_EQ(mkfifo(device_.Host("pipe.exe").c_str(), 0666), 0);
  device_.Link("to-pipe.exe", "pipe.exe");
  ChooserModel model(ExeDllSetup());
  EXPECT_EQ(Names(model), std::vector<Text>{u"good.exe"});
}

// Missing folders, climbing, outside links and host paths all fall back to the root. A file with a
// folder part moves there if that folder exists; otherwise initial_dir's folder is kept.
// InitialName is the file's last component.
TEST_F(ChooserModelTest, StartingFolder) {
  device_.Folder("Storage/Windows");
  device_.Link("out", device_.Outside());
  struct Row {
    const char* name;
    Text initial_dir;
    Text file;
    Text folder;
    Text initial_name;
  };
  const Row rows[] = {
      {"root", u"\\", u"", u"\\", u""},
      {"none given", u"", u"", u"\\", u""},
      {"with backslash", u"\\Storage\\Windows\\", u"", u"\\Storage\\Windows\\", u""},
      {"without backslash", u"\\Storage\\Windows", u"", u"\\Storage\\Windows\\", u""},
      {"relative", u"Storage", u"", u"\\Storage\\", u""},
      {"missing", u"\\Missing\\", u"", u"\\", u""},
      {"dots back to the root", u"\\Storage\\Windows\\..\\..\\", u"", u"\\", u""},
      {"climbing", u"\\..\\..\\", u"", u"\\", u""},
      {"outside through a link", u"\\out\\", u"", u"\\", u""},
      {"host path", u"/etc", u"", u"\\", u""},
      {"default name", u"\\Storage\\", u"UPX_532007_1", u"\\Storage\\", u"UPX_532007_1"},
      {"name with folder", u"\\", u"\\Storage\\Windows\\b.zip", u"\\Storage\\Windows\\", u"b.zip"},
      {"name with missing folder", u"\\Storage\\", u"\\Nope\\b.zip", u"\\Storage\\", u"b.zip"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChooserSetup setup = ExeDllSetup(row.initial_dir);
    setup.file = row.file;
    ChooserModel model(setup);
    EXPECT_EQ(model.Folder(), row.folder);
    EXPECT_EQ(model.InitialName(), row.initial_name);
  }
}

// Refresh on a folder that no longer exists falls back to the root. The listing is then empty
// because Temp was the device's only content.
TEST_F(ChooserModelTest, AFolderThatVanishesFallsBackToTheRoot) {
  device_.Folder("Temp/work");
  ChooserModel model(ExeDllSetup(u"\\Temp\\work\\"));
  ASSERT_EQ(model.Folder(), u"\\Temp\\work\\");
  std::filesystem::remove_all(device_.Host("Temp"));
  model.Refresh();
  EXPECT_EQ(model.Folder(), u"\\");
  EXPECT_TRUE(model.Entries().empty());
}

}  // namespace
