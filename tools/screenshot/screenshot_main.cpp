// Draws the phone screen offscreen into PNG files, for the README: the list with a few rows,
// and the open soft-key popups.
#include <cstdio>
#include <string>

#include "app/main_dialog.h"
#include "platform/mfc_testing.h"
#include "platform/module.h"
#include "res/ids.h"
#include "res/resources.h"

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
  bool ok = SaveScreenshot(dlg.GetSafeHwnd(), out + "/screen.png");
  PressSoftKey(dlg.GetSafeHwnd(), true);
  ProcessEvents();
  if (!OpenNestedPopup("选项")) std::printf("nested popup did not open\n");
  ok = SaveScreenshotWithPopup(dlg.GetSafeHwnd(), out + "/menu.png") && ok;
  std::printf("%s\n", ok ? "written" : "failed");
  return ok ? 0 : 1;
}
