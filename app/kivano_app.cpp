// Start of the program: the shell's initialisation, then the main dialog, modally.
#include "app/kivano_app.h"

#include "app/main_dialog.h"
#include "platform/ui/shell.h"

BOOL CKivanoApp::InitInstance() {
  SHInitExtraControls();
  SetRegistryKey(u"Local AppWizard-Generated Applications");
  CKivanoDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}
