// Draws the phone screen offscreen into PNG files, for the README: the list with a few rows, the
// left soft key's popup with its highlight moved down, the options popup nested in the right
// one, and the summary box at the end of a run.
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <string>

#include "app/main_dialog.h"
#include "platform/ui/mfc_testing.h"
#include "platform/module.h"
#include "res/ids.h"
#include "res/resources.h"
#include "run/run_log.h"

namespace {

// A key as the keyboard gives it, to the widget that has the focus.
void PressKey(int key) {
  QWidget* target = QApplication::focusWidget();
  if (!target) return;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  ProcessEvents();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : ".";
  InitWindowSystemForTests();
  RegisterResources(&KivanoResources());
  SetModuleFileName(u"\\Program Files\\Kivano\\Kivano.exe");
  CKivanoDlg dlg;
  if (!dlg.Create()) return 1;
  const struct {
    const char16_t *name, *before, *after, *folder;
  } rows[] = {
      {u"calc.exe", u"118.00 KB", u"54.25 KB", u"\\Storage\\Samples\\"},
      {u"notes.exe", u"61.50 KB", u"30.12 KB", u"\\Storage\\Samples\\"},
      {u"tools.dll", u"900 Bytes", u"900 Bytes", u"\\Windows\\"},
  };
  for (int i = 0; i < 3; ++i) {
    dlg.m_list.InsertItem(i, rows[i].name);
    dlg.m_list.SetItemText(i, 1, rows[i].before);
    dlg.m_list.SetItemText(i, 2, rows[i].after);
    dlg.m_list.SetItemText(i, 3, rows[i].folder);
  }
  dlg.m_list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  ProcessEvents();
  const HWND screen = dlg.GetSafeHwnd();
  bool ok = SaveScreenshot(screen, out + "/screen.png");

  PressSoftKey(screen, false);
  PressKey(Qt::Key_Down);  // onto 添加文件
  ok = SaveScreenshot(screen, out + "/popup.png") && ok;
  ClosePopups();

  PressSoftKey(screen, true);
  if (!OpenNestedPopup("选项")) std::printf("nested popup did not open\n");
  PressKey(Qt::Key_Down);  // onto 压缩 (最高)
  ok = SaveScreenshot(screen, out + "/menu.png") && ok;
  ClosePopups();

  // The summary box is modal: draw it from inside its loop, then answer it.
  QTimer::singleShot(0, [&] {
    ok = SaveScreenshot(screen, out + "/summary.png") && ok;
    PressKey(Qt::Key_F1);
  });
  AfxMessageBox(SummaryText(185856, 86398, 10.0), MB_ICONINFORMATION);
  std::printf("%s\n", ok ? "written" : "failed");
  return ok ? 0 : 1;
}
