// The main dialog: its start-up state, the command table, and the method and option commands
// through the real soft keys and popups.
#include <cstdlib>

#include "tests/app/app_fixture.h"

namespace {
// The popup items in the order OpenPopupItems reports them, for the left and the right soft key.
const std::vector<std::string> kLeftPopup = {"全部清除", "-", "添加文件", "删除文件", "-", "退出"};
const std::vector<std::string> kRightPopup = {
    "开始", "-", ">选项", "  压缩 (最快)", "  压缩 (最高)", "  解压缩", "  -", "  压缩图标", "  -", "  备份文件", "-", "关于"};
}  // namespace

// The list fills the 176 by 220 screen in width and its height less two header heights, 220 - 2 ×
// 18 = 184. The method starts at 0 and both options at 1, matching the radio on 32776 and the
// checks on 32779 and 32780.
TEST_F(DialogTest, StartUpState) {
  CListCtrl& list = dlg_->m_list;
  EXPECT_EQ(list.GetItemCount(), 0);
  ASSERT_EQ(list.GetColumnCount(), 4);
  const Text titles[] = {u"文件名     ", u"原始      ", u"最终   ", u"文件夹   "};
  const int widths[] = {80, 65, 66, 120};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.GetColumnHeading(i), titles[i]);
    EXPECT_EQ(list.GetColumnWidth(i), widths[i]);
  }
  EXPECT_EQ(list.GetExtendedStyle(), 0x20u);
  const CRect header = list.GetHeaderRect();
  const CRect r = list.GetWindowRect();
  EXPECT_EQ(header.Height(), 18);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.Width(), 176);
  EXPECT_EQ(r.Height(), 220 - 2 * header.Height());

  EXPECT_EQ(dlg_->m_nMethod, 0);
  EXPECT_EQ(dlg_->m_bBackup, 1);
  EXPECT_EQ(dlg_->m_bCompressIcons, 1);
  EXPECT_EQ(dlg_->m_cxScreen, 176);
  EXPECT_EQ(dlg_->m_cyScreen, 220);
  EXPECT_NE(dlg_->m_hIcon, nullptr);
  EXPECT_EQ(dlg_->GetIcon(TRUE), dlg_->m_hIcon);
  EXPECT_EQ(dlg_->GetIcon(FALSE), dlg_->m_hIcon);
  EXPECT_EQ(g_hMainWnd, dlg_->GetSafeHwnd());
  ASSERT_NE(OptionsMenu(), nullptr);
  EXPECT_EQ(GetMenuItemMark(OptionsMenu(), 32776), MenuMark::Radio);
  EXPECT_EQ(GetMenuItemMark(OptionsMenu(), 32777), MenuMark::None);
  EXPECT_EQ(GetMenuItemMark(OptionsMenu(), 32779), MenuMark::Check);
  EXPECT_EQ(GetMenuItemMark(OptionsMenu(), 32780), MenuMark::Check);
}

// A size in KIVANO_SCREEN at creation moves the list to 240 wide and 320 - 36 = 284 high, while
// column widths keep their fixed values. The fixture's dialog is dropped first so only this one
// exists.
TEST_F(DialogTest, ListFollowsAnotherScreenSize) {
  dlg_.reset();
  setenv("KIVANO_SCREEN", "240x320", 1);
  CKivanoDlg dlg;
  ASSERT_TRUE(dlg.Create());
  unsetenv("KIVANO_SCREEN");
  const CRect r = dlg.m_list.GetWindowRect();
  EXPECT_EQ(r.Width(), 240);
  EXPECT_EQ(r.Height(), 320 - 36);
  EXPECT_EQ(dlg.m_list.GetColumnWidth(3), 120);  // widths do not follow the screen
}

TEST_F(DialogTest, SoftKeysOpenTheirPopups) {
  PressSoftKey(dlg_->GetSafeHwnd(), false);
  EXPECT_EQ(OpenPopupItems(), kLeftPopup);
  ClosePopups();
  PressSoftKey(dlg_->GetSafeHwnd(), true);
  EXPECT_EQ(OpenPopupItems(), kRightPopup);
  ClosePopups();
  EXPECT_FALSE(IsPopupOpen());
}

// Choosing 32777 twice keeps method 1; each choice moves the radio so that only the chosen command
// of 32776 to 32778 carries it, and no box is shown.
TEST_F(DialogTest, MethodThroughTheMenu) {
  struct Step {
    UINT command;
    int method;
  };
  const Step steps[] = {{32777, 1}, {32777, 1}, {32778, 2}, {32776, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    PressSoftKey(dlg_->GetSafeHwnd(), true);
    ASSERT_TRUE(ChooseFromOpenPopup(step.command));
    EXPECT_EQ(dlg_->m_nMethod, step.method);
    for (UINT c = 32776; c <= 32778; ++c)
      EXPECT_EQ(GetMenuItemMark(OptionsMenu(), c), c == step.command ? MenuMark::Radio : MenuMark::None);
  }
  EXPECT_TRUE(boxes_.empty());
}

// Each option command flips its member between 0 and 1 and its check mark with it; after three
// presses it ends flipped once from its start, and the method stays 0.
TEST_F(DialogTest, OptionsFlipWithTheirMarks) {
  struct Case {
    UINT command;
    BOOL CKivanoDlg::*member;
  };
  const Case cases[] = {{32779, &CKivanoDlg::m_bCompressIcons}, {32780, &CKivanoDlg::m_bBackup}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    for (int expected : {0, 1, 0}) {
      PressSoftKey(dlg_->GetSafeHwnd(), true);
      ASSERT_TRUE(ChooseFromOpenPopup(c.command));
      EXPECT_EQ((*dlg_).*c.member, expected);
      EXPECT_EQ(GetMenuItemMark(OptionsMenu(), c.command), expected ? MenuMark::Check : MenuMark::None);
    }
  }
  EXPECT_EQ(dlg_->m_nMethod, 0);
}

// OnCmdMsg reports true only for the commands in the table; neighbouring identifiers and others
// fall through. Of the routed ones only 32772 shows a box, as the about box test also shows.
TEST_F(DialogTest, CommandTableRoutesExactlyItsCommands) {
  for (UINT command : {32772u, 32774u, 32776u, 32777u, 32778u, 32779u, 32780u, 32782u})
    EXPECT_TRUE(dlg_->OnCmdMsg(command)) << command;
  for (UINT command : {0u, 1u, 2u, 32771u, 32773u, 32783u, 101u, 103u})
    EXPECT_FALSE(dlg_->OnCmdMsg(command)) << command;
  // The about box went through the table: the box proves the handler ran.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].style, 0x40u);
}

// Command 2 from the left popup ends the dialog with result 2.
TEST_F(DialogTest, ExitEndsTheDialogWithCancel) {
  PressSoftKey(dlg_->GetSafeHwnd(), false);
  ASSERT_TRUE(ChooseFromOpenPopup(2));
  EXPECT_TRUE(dlg_->IsEnded());
  EXPECT_EQ(dlg_->Result(), 2);
}

// The about text splits on newlines into six lines: version, credits, a blank line at index 3,
// then the UPX version line. Showing it leaves the list row and the method chosen beforehand as
// they were.
TEST_F(DialogTest, AboutBox) {
  const Text rows[] = {u"\\Storage\\a.exe"};
  device_->Write(rows[0], "MZ");
  dlg_->m_list.InsertItem(0, u"a.exe");
  dlg_->OnMethod(32778);
  ASSERT_TRUE(dlg_->SendCommand(32772));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].style, 0x40u);
  std::vector<Text> lines;
  Text line;
  for (char16_t c : boxes_[0].text + u"\n") {
    if (c == u'\n') lines.push_back(std::exchange(line, Text()));
    else line += c;
  }
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], u"Kivano Version 0.1.1");
  EXPECT_EQ(lines[1].rfind(u"开发:", 0), 0u);
  EXPECT_NE(lines[1].find(u" 汉化:"), Text::npos);
  EXPECT_TRUE(lines[3].empty());
  EXPECT_EQ(lines[4], u"UPX Version 3.00:");
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(dlg_->m_nMethod, 2);
}
