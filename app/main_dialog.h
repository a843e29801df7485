// The main dialog: the file list, the soft-key menu and the option state the packing run reads.
#pragma once

#include "platform/ui/mfc.h"

// Method of the next run; its menu command is always 32776 + value.
enum PackMethod : int { Fastest = 0, Maximum = 1, Decompress = 2 };

// The main dialog's window, owner of chooser requests.
extern HWND g_hMainWnd;

class CKivanoDlg : public CDialog {
 public:
  explicit CKivanoDlg(CWnd* parent = nullptr);
  ~CKivanoDlg() override;

  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  bool OnCmdMsg(UINT command) override;

  void UpdateMethodCheck();

  // Command handlers.
  void OnAbout();
  void OnClearAll();
  void OnAddFile();
  void OnDeleteFile();
  void OnCompressIcons();
  void OnBackupFiles();
  void OnStart();  // the packing run
  void OnMethod(UINT command);

  CCommandBar m_dlgCommandBar;
  int m_cxScreen;
  int m_cyScreen;
  int m_nMethod;
  BOOL m_bBackup;
  BOOL m_bCompressIcons;
  HICON m_hIcon;
  CListCtrl m_list;

 private:
  void FlipOption(UINT command, BOOL& member);
};
