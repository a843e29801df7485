// The main dialog: start-up of the list and menu, the command table, method and option marks.
#include "app/main_dialog.h"

#include "res/ids.h"

// Set in OnInitDialog only after the command bar exists, and it stays null if that fails; chooser
// requests use it as their owner window.
HWND g_hMainWnd = nullptr;

namespace {

// The dialog's command table: command number -> handler. The method commands share one
// handler that receives the number.
struct CommandEntry {
  // Exactly one of the two handler pointers is set in each entry of kCommands.
  UINT command;
  void (CKivanoDlg::*handler)();
  void (CKivanoDlg::*method_handler)(UINT);
};

// OnCmdMsg scans this linearly; the three method commands reach OnMethod with their own number.
constexpr CommandEntry kCommands[] = {
    {ID_CMD_ABOUT, &CKivanoDlg::OnAbout, nullptr},
    {ID_CMD_CLEAR_ALL, &CKivanoDlg::OnClearAll, nullptr},
    {ID_CMD_ADD_FILE, &CKivanoDlg::OnAddFile, nullptr},
    {ID_CMD_COMPRESS_ICONS, &CKivanoDlg::OnCompressIcons, nullptr},
    {ID_CMD_BACKUP, &CKivanoDlg::OnBackupFiles, nullptr},
    {ID_CMD_START, &CKivanoDlg::OnStart, nullptr},
    {ID_CMD_FASTEST, nullptr, &CKivanoDlg::OnMethod},
    {ID_CMD_MAXIMUM, nullptr, &CKivanoDlg::OnMethod},
    {ID_CMD_DECOMPRESS, nullptr, &CKivanoDlg::OnMethod},
    {ID_CMD_DELETE_FILE, &CKivanoDlg::OnDeleteFile, nullptr},
};

struct Column {
  const char16_t* title;  // stored with trailing blanks, as the list shows them
  int width;
};
constexpr Column kColumns[] = {
    {u"文件名     ", 80},
    {u"原始      ", 65},
    {u"最终   ", 66},
    {u"文件夹   ", 120},
};

// The menu of the right soft key; null when the dialog has no menu bar, and callers then leave the
// check marks alone.
HMENU OptionsMenu(HWND dialog) {
  HWND bar = FindMenuBar(dialog);
  return bar ? GetSoftKeyMenu(bar, ID_SOFTKEY_RIGHT) : nullptr;
}

}  // namespace

CKivanoDlg::CKivanoDlg(CWnd* parent)
    : CDialog(IDD_KIVANO_DIALOG, parent),
      m_nMethod(Fastest),
      m_bBackup(TRUE),
      m_bCompressIcons(TRUE) {
  m_hIcon = LoadIcon(IDR_MAINFRAME);
  m_cyScreen = GetSystemMetrics(SM_CYSCREEN);
  m_cxScreen = GetSystemMetrics(SM_CXSCREEN);
}

CKivanoDlg::~CKivanoDlg() = default;

void CKivanoDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_FILE_LIST, m_list);
}

BOOL CKivanoDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  // If the command bar or its menu cannot be made, the dialog cancels and g_hMainWnd stays null.
  if (!m_dlgCommandBar.Create(this, ID_MENU_BAR) || !m_dlgCommandBar.InsertMenuBar(IDR_MAINFRAME)) {
    OnCancel();
    return FALSE;
  }
  g_hMainWnd = m_hWnd;

  // Resets the options to their start values each time the dialog window is created, not only at
  // construction.
  m_bBackup = TRUE;
  m_bCompressIcons = TRUE;
  m_nMethod = Fastest;
  // Must follow the menu bar's creation, or OptionsMenu finds no menu to mark.
  UpdateMethodCheck();

  for (int i = 0; i < 4; ++i) m_list.InsertColumn(i, kColumns[i].title, LVCFMT_LEFT);
  for (int i = 0; i < 4; ++i) m_list.SetColumnWidth(i, kColumns[i].width);
  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);

  const CRect header = m_list.GetHeaderRect();
  const int header_height = header.bottom - header.top;
  // The list takes the full screen width and the screen height minus two header heights, e.g. 220
  // - 2 * 18 = 184 for an 18-pixel header, and is put at the bottom of the z-order.
  m_list.SetWindowPos(HWND_BOTTOM, 0, 0, m_cxScreen, m_cyScreen - 2 * header_height, 0);
  return TRUE;
}

// The first matching entry runs and true is returned; commands not in the table give false.
bool CKivanoDlg::OnCmdMsg(UINT command) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.command != command) continue;
    if (entry.method_handler) (this->*entry.method_handler)(command);
    else (this->*entry.handler)();
    return true;
  }
  return false;
}

void CKivanoDlg::UpdateMethodCheck() {
  // A method outside 0..2 leaves the menu's marks unchanged.
  if (m_nMethod < Fastest || m_nMethod > Decompress) return;
  if (HMENU menu = OptionsMenu(m_hWnd))
    CheckMenuRadioItem(menu, ID_CMD_FASTEST, ID_CMD_DECOMPRESS, ID_CMD_FASTEST + m_nMethod);
}

void CKivanoDlg::OnMethod(UINT command) {
  // Relies on the three method commands having consecutive numbers, as the radio range in
  // UpdateMethodCheck does, so ID_CMD_DECOMPRESS gives 2 (Decompress).
  m_nMethod = static_cast<int>(command - ID_CMD_FASTEST);
  UpdateMethodCheck();
}

// The mark is set from the negated old value, which is the new value: a member of TRUE becomes
// unchecked and 0.
void CKivanoDlg::FlipOption(UINT command, BOOL& member) {
  if (HMENU menu = OptionsMenu(m_hWnd)) CheckMenuItem(menu, command, member == 0);
  member = member == 0 ? 1 : 0;
}

void CKivanoDlg::OnCompressIcons() { FlipOption(ID_CMD_COMPRESS_ICONS, m_bCompressIcons); }

void CKivanoDlg::OnBackupFiles() { FlipOption(ID_CMD_BACKUP, m_bBackup); }
