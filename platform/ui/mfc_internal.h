// Inside the window layer: the Qt objects behind the class library's handles.
#pragma once

#include <QPointer>
#include <QWidget>
#include <map>

#include "platform/ui/mfc.h"
#include "platform/ui/resources.h"

class QTreeWidget;
class QLabel;

inline QWidget* ToWidget(HWND hwnd) { return reinterpret_cast<QWidget*>(hwnd); }
inline HWND ToHwnd(QWidget* widget) { return reinterpret_cast<HWND>(widget); }

// The phone's screen: caption bar, the dialog's area, the soft-key bar. Presses of F1 and F2
// are the soft keys.
class DeviceScreen : public QWidget {
  Q_OBJECT
 public:
  explicit DeviceScreen(CDialog* dialog);
  QLabel* caption = nullptr;
  QWidget* client = nullptr;  // the dialog's own window
  QWidget* soft_keys = nullptr;
  CCommandBar* command_bar = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  CDialog* dialog_;
};

constexpr int kCaptionHeight = 18;
constexpr int kSoftKeyHeight = 18;
constexpr int kHeaderHeight = 18;

struct CDialog::Impl {
  QPointer<DeviceScreen> screen;
  std::map<int, QWidget*> controls;
  HICON big_icon = nullptr, small_icon = nullptr;
  bool ended = false;
  int result = 0;
  class QEventLoop* loop = nullptr;
  int command_depth = 0;        // commands running now (a box inside one nests a loop)
  bool close_pending = false;   // the window was asked to close while a command ran
};

struct CListCtrl::Impl {
  QPointer<QTreeWidget> tree;
  int selection_mark = -1;
  DWORD extended_style = 0;
  QMetaObject::Connection selection_watch;
};

// A soft-key menu while the program runs: the resource menu with its marks, changed in place.
struct HMENU__ {
  MenuResource item;
};

struct CCommandBar::Impl {
  CDialog* dialog = nullptr;
  UINT menubar_id = 0;
  std::vector<std::pair<MenuBarButton, std::unique_ptr<HMENU__>>> buttons;
  std::vector<QWidget*> button_widgets;
  QPointer<class PhonePopup> open_popup;
  int open_index = -1;
};

// The command bar of a dialog window (for FindMenuBar).
CCommandBar* CommandBarOf(HWND dialog);
void ShowSoftKeyMenu(CCommandBar* bar, int index);
void ApplyAppFont(QWidget* widget);
Text AppTitle();
QWidget* ActiveDeviceScreen();
