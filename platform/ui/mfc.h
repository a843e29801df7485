// The little of the phone's class library the program uses (application, dialog, list view,
// command bar, message boxes, busy cursor, system metrics, icons), built on Qt Widgets.
// No Qt type appears here: the program's own code never sees Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/mfc_types.h"
#include "platform/text.h"


struct HWND__;
using HWND = HWND__*;  // a window of the emulated device
struct HICON__;
using HICON = HICON__*;

struct CRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

// ---- system metrics, icons --------------------------------------------------------------------
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
int GetSystemMetrics(int index);

HICON LoadIcon(UINT resource_id);

// ---- message boxes ----------------------------------------------------------------------------
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_DEFBUTTON2 = 0x100;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows a modal box on the phone screen, titled with the application's title, its buttons on
// the soft keys; gives the button pressed.
int AfxMessageBox(TextView text, UINT style = MB_OK);

// Tests answer message boxes instead of a user: the responder sees each box's text and style
// and gives the button. An empty responder restores the real boxes.
using MessageBoxResponder = std::function<int(const Text& text, UINT style)>;
void SetMessageBoxResponder(MessageBoxResponder responder);

// ---- busy cursor ------------------------------------------------------------------------------
// Shows the busy cursor while at least one is alive (scopes nest).
class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};
int BusyCursorDepth();

// ---- windows ----------------------------------------------------------------------------------
class CWnd {
 public:
  virtual ~CWnd();
  HWND GetSafeHwnd() const { return m_hWnd; }
  // Repaints now what has changed, without handling any input.
  void UpdateWindow();
  CRect GetWindowRect() const;  // in the parent's coordinates

  HWND m_hWnd = nullptr;
};

constexpr int LVCFMT_LEFT = 0;
constexpr DWORD LVS_EX_FULLROWSELECT = 0x20;
constexpr UINT LVIS_SELECTED = 0x2;
constexpr UINT SWP_NOACTIVATE = 0x10;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);

class CListCtrl : public CWnd {
 public:
  CListCtrl();
  ~CListCtrl() override;

  int InsertColumn(int column, TextView heading, int format = LVCFMT_LEFT);
  BOOL SetColumnWidth(int column, int width);
  int GetColumnWidth(int column) const;
  Text GetColumnHeading(int column) const;
  int GetColumnCount() const;
  DWORD SetExtendedStyle(DWORD style);
  DWORD GetExtendedStyle() const;
  // Window rectangle of the column header.
  CRect GetHeaderRect() const;
  BOOL SetWindowPos(HWND insert_after, int x, int y, int cx, int cy, UINT flags);

  int GetItemCount() const;
  // Appends or inserts a row with its column-0 text, item data 0 and no image; gives its index.
  int InsertItem(int row, TextView text);
  Text GetItemText(int row, int column) const;
  BOOL SetItemText(int row, int column, TextView text);
  // Index of the row that last took the selection, or -1.
  int GetSelectionMark() const;
  UINT GetItemState(int row, UINT mask) const;
  BOOL SetItemState(int row, UINT state, UINT mask);
  BOOL DeleteItem(int row);
  BOOL DeleteAllItems();

  // Binds the object to the list window of a dialog (the data exchange does this).
  void Attach(HWND list_window);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- command bar (soft keys) ------------------------------------------------------------------
class CDialog;

class CCommandBar : public CWnd {
 public:
  CCommandBar();
  ~CCommandBar() override;
  BOOL Create(CDialog* parent, UINT bar_id);
  BOOL InsertMenuBar(UINT menubar_id);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A popup menu of a soft key, as the shell hands it out.
struct HMENU__;
using HMENU = HMENU__*;
// Menu bar window of a dialog window, or nullptr.
HWND FindMenuBar(HWND dialog);
// Popup of a soft key by its button id, or nullptr.
HMENU GetSoftKeyMenu(HWND menu_bar, UINT button_id);
// Radio mark on `command` among first..last, searching nested popups too.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT command);
BOOL CheckMenuItem(HMENU menu, UINT command, bool checked);

// ---- dialog -----------------------------------------------------------------------------------
class CDataExchange {
 public:
  CDialog* dialog = nullptr;
};
void DDX_Control(CDataExchange* dx, int control_id, CListCtrl& control);

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT template_id, CWnd* parent = nullptr);
  ~CDialog() override;

  // Builds the window from the template, calls OnInitDialog, runs the modal loop until
  // EndDialog, destroys the window and gives the result.
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog();
  virtual void DoDataExchange(CDataExchange* dx);
  virtual void OnOK();
  virtual void OnCancel();
  void EndDialog(int result);
  void SetIcon(HICON icon, BOOL big);
  HICON GetIcon(BOOL big) const;

  // Routes a command: the dialog's own table first, then the framework's OK (1) and cancel (2).
  // True when something handled it.
  bool SendCommand(UINT command);
  // The dialog's own command table; the framework's commands are not in it.
  virtual bool OnCmdMsg(UINT command);

  // Builds the window without the modal loop (tests, screenshots); DoModal does this itself.
  BOOL Create();
  void DestroyWindow();
  bool IsEnded() const;
  int Result() const;

  UINT template_id() const { return template_id_; }

  struct Impl;
  std::unique_ptr<Impl> impl_;

 private:
  UINT template_id_;
};

// ---- application ------------------------------------------------------------------------------
class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  virtual BOOL InitInstance();
  void SetRegistryKey(TextView key);
  // The application's title: the program file's name without its extension.
  Text m_pszAppName;
  CWnd* m_pMainWnd = nullptr;
};
CWinApp* AfxGetApp();

// Entry point of the framework: sets up the device and the window system, then runs the one
// application object's InitInstance. Gives the process exit code.
int AfxWinMain(int argc, char** argv);
// The desktop entry the window belongs to (its file name without ".desktop"), so that desktops
// group the window under it and show its icon. Named before AfxWinMain.
void AfxSetDesktopEntry(const char* id);
