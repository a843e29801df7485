// A main dialog on a temporary device, built offscreen, with message boxes answered and
// recorded instead of shown.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/file_chooser.h"
#include "app/main_dialog.h"
#include "platform/ui/mfc_testing.h"
#include "platform/module.h"
#include "res/resources.h"
#include "tests/support/temp_device.h"

// One message box as the responder received it: its text and the style flags it was asked for.
struct ShownBox {
  Text text;
  UINT style;
};

// Each test starts from a fresh device, module name and remembered open folder and extension, so
// the globals carry nothing over from an earlier test.
class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitWindowSystemForTests();
    RegisterResources(&KivanoResources());
    device_ = std::make_unique<TempDevice>();
    SetModuleFileName(u"\\Program Files\\Kivano\\Kivano.exe");
    g_strOpenFolder = Text(u"\\");
    g_strLastExt = u"exe";
    // Every box is recorded in boxes_ and answered with IDOK at once, so a handler waiting on a
    // box goes on without a click.
    SetMessageBoxResponder([this](const Text& text, UINT style) {
      boxes_.push_back({text, style});
      return IDOK;
    });
    dlg_ = std::make_unique<CKivanoDlg>();
    ASSERT_TRUE(dlg_->Create());
  }
  // The dialog goes first, while the responder and device it may still use exist; the device is
  // removed last.
  void TearDown() override {
    dlg_.reset();
    SetMessageBoxResponder(nullptr);
    device_.reset();
  }

  // The popup under identifier 103 of the dialog's menu bar, where the tests read radio and check
  // marks.
  HMENU OptionsMenu() const { return GetSoftKeyMenu(FindMenuBar(dlg_->GetSafeHwnd()), 103); }
  int Rows() const { return dlg_->m_list.GetItemCount(); }
  Text Cell(int row, int column) const { return dlg_->m_list.GetItemText(row, column); }

  std::unique_ptr<TempDevice> device_;
  std::unique_ptr<CKivanoDlg> dlg_;
  std::vector<ShownBox> boxes_;
};
