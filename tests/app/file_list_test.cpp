// The list commands with the scripted chooser kit: the open request handed to the kit, what is
// remembered between requests, every refusal with its message, and delete and clear.
#include <sys/stat.h>

#include <filesystem>

#include "tests/app/app_fixture.h"
#include "tests/tools/fake_chooser.h"

namespace {

// The two refusal messages; the Refusals cases show which checks end in which.
const Text kInUse = u"选择的文件可能在使用中.";
const Text kReadOnly = u"选择的文件为只读文件";

// The scripted chooser is installed in the device's \Windows folder, with a ScopedFakeChooser
// keeping its answers and recorded calls under the device root; each test queues answers before it
// sends the add command.
class AddFileTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    ASSERT_TRUE(InstallFakeChooser(device_->Host(u"\\Windows")));
    chooser_ = std::make_unique<ScopedFakeChooser>(device_->root() + "/..chooser", std::vector<std::string>{});
  }
  void TearDown() override {
    // The chooser is removed while the device folder it lives under still exists, before the base
    // fixture drops the device.
    chooser_.reset();
    DialogTest::TearDown();
  }
  // Adds through the menu command, the chooser answering with this path.
  void Add(TextView path) {
    chooser_->AddAnswers({FakeChooserOk(path)});
    ASSERT_TRUE(dlg_->SendCommand(32781));
  }

  std::unique_ptr<ScopedFakeChooser> chooser_;
};

}  // namespace

// The request is checked field by field as the kit received it: 260-character buffers for file and
// title, no default extension or template, the initial folder from g_strOpenFolder and the
// remembered extension's filter first. The row shows the name, the size text of the 10 written
// bytes, an empty final column and the folder with its trailing backslash.
TEST_F(AddFileTest, OpenRequestFields) {
  const Text path = device_->Write(u"\\Storage\\app.exe", "MZ program");
  Add(path);
  const auto calls = chooser_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  const FakeChooserCall& call = calls[0];
  EXPECT_EQ(call.mode, 0);
  EXPECT_EQ(call.structSize, sizeof(FileChooserRequest));
  EXPECT_TRUE(call.hasOwner);
  EXPECT_EQ(call.owner, reinterpret_cast<std::uint64_t>(g_hMainWnd));
  EXPECT_EQ(call.instance, 0u);
  ASSERT_TRUE(call.filter.has_value());
  EXPECT_EQ(*call.filter, (std::vector<Text>{u"EXE 文件 (*.exe)   ", u"*.exe", u"DLL 文件 (*.dll)   ", u"*.dll"}));
  EXPECT_EQ(call.customFilter, 0u);
  EXPECT_EQ(call.customFilterSize, 0u);
  EXPECT_EQ(call.filterIndex, 0u);
  EXPECT_EQ(call.file, Text(u""));
  EXPECT_EQ(call.fileTrailing, 0u);
  EXPECT_EQ(call.fileSize, 260u);
  EXPECT_EQ(call.fileTitle, 0u);
  EXPECT_EQ(call.fileTitleSize, 260u);
  EXPECT_EQ(call.initialDir, Text(u"\\"));
  EXPECT_EQ(call.title, Text(u"选择可执行文件               "));
  EXPECT_EQ(call.flags, 0x4u);
  EXPECT_EQ(call.fileOffset, 0u);
  EXPECT_EQ(call.extensionOffset, 0u);
  EXPECT_FALSE(call.defaultExt.has_value());
  EXPECT_EQ(call.custData, 0);
  EXPECT_EQ(call.hook, 0u);
  EXPECT_FALSE(call.templateName.has_value());

  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(Cell(0, 0), u"app.exe");
  EXPECT_EQ(Cell(0, 1), u"10 Bytes");
  EXPECT_EQ(Cell(0, 2), u"");
  EXPECT_EQ(Cell(0, 3), u"\\Storage\\");
  EXPECT_TRUE(boxes_.empty());
}

// After the DLL is added, the next request opens in its folder with the DLL filter first, and the
// extension is kept as written, "DLL"; the third request follows the exe's folder.
TEST_F(AddFileTest, RemembersFolderAndExtension) {
  const Text dll = device_->Write(u"\\Storage\\Windows\\tools.DLL", "MZ dll");
  const Text exe = device_->Write(u"\\Apps\\run.exe", "MZ exe");
  Add(dll);
  EXPECT_EQ(g_strOpenFolder, u"\\Storage\\Windows\\");
  EXPECT_EQ(g_strLastExt, u"DLL");
  Add(exe);
  // A cancel leaves g_strOpenFolder and g_strLastExt as the last successful add set them.
  chooser_->AddAnswers({kFakeChooserCancel});
  dlg_->SendCommand(32781);
  const auto calls = chooser_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].initialDir, Text(u"\\Storage\\Windows\\"));
  EXPECT_EQ(*calls[1].filter, (std::vector<Text>{u"DLL 文件 (*.dll)   ", u"*.dll", u"EXE (*.exe)", u"*.exe"}));
  EXPECT_EQ(calls[2].initialDir, Text(u"\\Apps\\"));
  EXPECT_EQ(calls[2].filter->at(0), u"EXE 文件 (*.exe)   ");
  // The cancelled request remembered nothing.
  EXPECT_EQ(g_strOpenFolder, u"\\Apps\\");
  EXPECT_EQ(g_strLastExt, u"exe");
  EXPECT_EQ(Rows(), 2);
}

// A confirmed answer naming only a folder still moves the remembered folder, but keeps the
// extension, adds no row and shows no box.
TEST_F(AddFileTest, ConfirmedFolderWithoutName) {
  chooser_->AddAnswers({FakeChooserOk(u"\\Storage\\")});
  dlg_->SendCommand(32781);
  EXPECT_EQ(g_strOpenFolder, u"\\Storage\\");
  EXPECT_EQ(g_strLastExt, u"exe");
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(boxes_.empty());
}

// Only a chooser result of 1 counts as a choice: 2 and -1 both add nothing and leave the
// remembered folder at its start value.
TEST_F(AddFileTest, OtherResultsThanOneChooseNothing) {
  device_->Write(u"\\a.exe", "MZ");
  chooser_->AddAnswers({FakeChooserReturn(2), FakeChooserReturn(-1)});
  dlg_->SendCommand(32781);
  dlg_->SendCommand(32781);
  EXPECT_EQ(chooser_->Calls().size(), 2u);
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(g_strOpenFolder, u"\\");
}

// Each refused path shows exactly one box with style 0 and adds no row. A path whose attributes
// cannot be read counts as read-only; an empty file, and upx.exe or Kivano.exe in the program's
// folder in any letter case, count as in use.
TEST_F(AddFileTest, Refusals) {
  const Text ro = device_->Write(u"\\Storage\\ro.exe", "MZ read-only");
  chmod(device_->Host(ro).c_str(), 0444);
  const Text empty = device_->Write(u"\\Storage\\empty.exe", "");
  const Text packer = device_->Write(u"\\Program Files\\Kivano\\upx.exe", "MZ packer");
  const Text program = device_->Write(u"\\Program Files\\Kivano\\Kivano.exe", "MZ program");
  struct Case {
    Text path;
    Text message;
  };
  const Case cases[] = {
      {ro, kReadOnly},
      {u"\\Storage\\missing.exe", kReadOnly},  // attributes cannot be read
      {empty, kInUse},
      {u"\\PROGRAM FILES\\KIVANO\\UPX.EXE", kInUse},
      {packer, kInUse},
      {u"\\program files\\kivano\\kivano.exe", kInUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(ToUtf8(c.path));
    boxes_.clear();
    Add(c.path);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].text, c.message);
    EXPECT_EQ(boxes_[0].style, 0u);
    EXPECT_EQ(Rows(), 0);
  }
}

// The read-only check comes first: a file both read-only and empty gets only the read-only
// message.
TEST_F(AddFileTest, ReadOnlyWinsOverInUse) {
  const Text ro_empty = device_->Write(u"\\ro-empty.exe", "");
  chmod(device_->Host(ro_empty).c_str(), 0444);
  Add(ro_empty);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].text, kReadOnly);
}

// Names are compared regardless of case, so b's app.exe is dropped silently although App.exe came
// from another folder; the other rows keep the order they were added in.
TEST_F(AddFileTest, RowsInOrderAndOneRowPerName) {
  const Text a = device_->Write(u"\\Storage\\a\\App.exe", "MZ a");
  const Text b = device_->Write(u"\\Storage\\b\\app.exe", "MZ bb");
  const Text c = device_->Write(u"\\Storage\\c.dll", "MZ ccc");
  const Text d = device_->Write(u"\\Storage\\d.exe", "MZ dddd");
  Add(a);
  Add(b);  // same name in another folder: ignored without a message
  Add(c);
  Add(d);
  EXPECT_TRUE(boxes_.empty());
  ASSERT_EQ(Rows(), 3);
  EXPECT_EQ(Cell(0, 0), u"App.exe");
  EXPECT_EQ(Cell(0, 3), u"\\Storage\\a\\");
  EXPECT_EQ(Cell(1, 0), u"c.dll");
  EXPECT_EQ(Cell(2, 0), u"d.exe");
  for (int row = 0; row < 3; ++row) EXPECT_EQ(Cell(row, 2), u"") << row;
}

// With tgetfile.dll gone from \Windows the add command calls nothing and shows nothing, and the
// queued answer stays for the next try. Once the kit is in \My Documents\Windows the next command
// finds it, so the kit is looked up on every command.
TEST_F(AddFileTest, KitAbsentDoesNothingAndIsTriedAgain) {
  std::filesystem::remove(device_->Host(u"\\Windows\\tgetfile.dll"));
  device_->Write(u"\\a.exe", "MZ");
  chooser_->AddAnswers({FakeChooserOk(u"\\a.exe")});
  dlg_->SendCommand(32781);
  EXPECT_EQ(Rows(), 0);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_TRUE(chooser_->Calls().empty());
  // The second place: "\Windows\" under the documents folder's first component.
  ASSERT_TRUE(InstallFakeChooser(device_->Host(u"\\My Documents\\Windows")));
  dlg_->SendCommand(32781);
  EXPECT_EQ(Rows(), 1);
}

// Delete removes only the selected row and does nothing without a selection; clear empties the
// list, is harmless on an empty one, and a name cleared away can be added again. None of this
// changes the method or the remembered folder.
TEST_F(AddFileTest, DeleteAndClear) {
  for (const char16_t* name : {u"\\a.exe", u"\\b.exe", u"\\c.exe"}) Add(device_->Write(name, "MZ"));
  ASSERT_EQ(Rows(), 3);
  CListCtrl& list = dlg_->m_list;

  dlg_->SendCommand(32782);  // nothing selected yet
  EXPECT_EQ(Rows(), 3);

  list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  dlg_->SendCommand(32782);
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(0, 0), u"a.exe");
  EXPECT_EQ(Cell(1, 0), u"c.exe");

  list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  list.SetItemState(0, 0, LVIS_SELECTED);  // selection cleared again
  dlg_->SendCommand(32782);
  EXPECT_EQ(Rows(), 2);

  dlg_->SendCommand(32774);
  EXPECT_EQ(Rows(), 0);
  dlg_->SendCommand(32774);  // on an empty list
  EXPECT_EQ(Rows(), 0);
  Add(u"\\a.exe");  // listed before, welcome again
  EXPECT_EQ(Rows(), 1);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(dlg_->m_nMethod, 0);
  EXPECT_EQ(g_strOpenFolder, u"\\");
}
