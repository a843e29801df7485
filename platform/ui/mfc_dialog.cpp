// Dialogs on the device's screen: the screen frame (caption, dialog area, soft keys), building a
// dialog from its template, command routing and the modal loop.
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

#include "platform/ui/mfc_internal.h"
#include "platform/ui/phone_box.h"
#include "platform/ui/phone_popup.h"

namespace {
QPointer<DeviceScreen> g_active_screen;

// The screen as a screen reader points into it. Popups, boxes and the chooser are not windows
// but children of the screen, raised over the dialog; Qt's plain answer is the first child whose
// rectangle holds the point, which is whatever lies beneath them. The answer here is the topmost
// child that shows there: a later child is drawn over an earlier one.
class ScreenInterface : public QAccessibleWidget {
 public:
  explicit ScreenInterface(DeviceScreen* screen) : QAccessibleWidget(screen) {}

  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = childCount() - 1; i >= 0; --i) {
      QAccessibleInterface* part = child(i);
      // A hidden child has an empty rectangle. The popups' press catcher draws nothing: the
      // reader gets what the user sees through it.
      if (!part || !part->isValid() || IsPopupCatcher(qobject_cast<QWidget*>(part->object())))
        continue;
      if (part->rect().contains(x, y)) return part;
    }
    return nullptr;
  }
};

QAccessibleInterface* ScreenFactory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String("DeviceScreen")) return nullptr;
  auto* screen = qobject_cast<DeviceScreen*>(object);
  return screen ? new ScreenInterface(screen) : nullptr;
}
}  // namespace

QWidget* ActiveDeviceScreen() { return g_active_screen.data(); }

DeviceScreen::DeviceScreen(CDialog* dialog) : dialog_(dialog) {
  // Pointing into the screen finds what shows there (see ScreenInterface).
  static const bool accessible = [] {
    QAccessible::installFactory(ScreenFactory);
    return true;
  }();
  (void)accessible;
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  setFixedSize(cx, cy);
  ApplyAppFont(this);
  setAutoFillBackground(true);
  caption = new QLabel(this);
  caption->setGeometry(0, 0, cx, kCaptionHeight);
  caption->setStyleSheet(QString::fromLatin1(kPhoneCaptionStyle));
  client = new QWidget(this);
  client->setGeometry(0, kCaptionHeight, cx, cy - kCaptionHeight - kSoftKeyHeight);
  client->setAutoFillBackground(true);
  soft_keys = new QWidget(this);
  soft_keys->setGeometry(0, cy - kSoftKeyHeight, cx, kSoftKeyHeight);
  soft_keys->setStyleSheet(QString::fromLatin1(kPhoneSoftKeyBarStyle));
}

void DeviceScreen::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_F1 || event->key() == Qt::Key_F2) && command_bar) {
    ShowSoftKeyMenu(command_bar, event->key() == Qt::Key_F1 ? 0 : 1);
    return;
  }
  QWidget::keyPressEvent(event);
}

void DeviceScreen::paintEvent(QPaintEvent* event) {
  QWidget::paintEvent(event);
  // KIVANO_QUIT_AFTER_PAINT=1 ends the program once its screen has been painted: how the
  // start-up time is measured.
  static const bool quit_after_paint = qEnvironmentVariableIntValue("KIVANO_QUIT_AFTER_PAINT") == 1;
  if (quit_after_paint) QTimer::singleShot(0, this, [this] { dialog_->SendCommand(IDCANCEL); });
}

void DeviceScreen::closeEvent(QCloseEvent* event) {
  // Closing the emulator's window is the phone's way out: the framework's cancel. A command
  // that is running (a packing run, a box it shows) ends first; the cancel follows it.
  event->ignore();
  if (dialog_->impl_->command_depth > 0) dialog_->impl_->close_pending = true;
  else dialog_->SendCommand(IDCANCEL);
}

CDialog::CDialog(UINT template_id, CWnd*) : impl_(std::make_unique<Impl>()), template_id_(template_id) {}

CDialog::~CDialog() { DestroyWindow(); }

BOOL CDialog::Create() {
  const DialogResource* res = FindDialog(template_id_);
  if (!res || !qApp) return FALSE;
  impl_->ended = false;
  impl_->result = 0;
  auto* screen = new DeviceScreen(this);
  impl_->screen = screen;
  g_active_screen = screen;
  screen->setWindowTitle(QString::fromStdU16String(res->caption));
  screen->caption->setText(QString::fromStdU16String(res->caption));
  m_hWnd = ToHwnd(screen->client);
  // Dialog units of the 9-point font: about 6 by 12 pixels per 4 by 8 units.
  for (const ControlResource& control : res->controls) {
    QWidget* widget = nullptr;
    if (control.window_class == "SysListView32") {
      auto* tree = new QTreeWidget(screen->client);
      tree->setRootIsDecorated(false);
      tree->setItemsExpandable(false);
      tree->setUniformRowHeights(true);
      tree->setSelectionMode(QAbstractItemView::SingleSelection);
      tree->setSelectionBehavior(QAbstractItemView::SelectItems);
      tree->setColumnCount(0);
      tree->header()->setFixedHeight(kHeaderHeight);
      tree->header()->setStretchLastSection(false);
      tree->header()->setSectionsMovable(false);
      tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      tree->setFrameShape(QFrame::Box);
      // "Show selection always": the selected row looks the same with or without the focus.
      QPalette palette = tree->palette();
      for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
      tree->setPalette(palette);
      widget = tree;
    } else {
      widget = new QWidget(screen->client);
    }
    widget->setGeometry(control.x * 6 / 4, control.y * 12 / 8, control.cx * 6 / 4,
                        control.cy * 12 / 8);
    impl_->controls[control.id] = widget;
  }
  if (!OnInitDialog()) {
    if (!impl_->ended) EndDialog(IDCANCEL);
    return FALSE;
  }
  if (!impl_->ended) {
    screen->show();
    // Without a window manager nobody hands a new window the keyboard: take it.
    screen->activateWindow();
    if (!impl_->controls.empty()) impl_->controls.begin()->second->setFocus();
  }
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  if (!Create() && !impl_->ended) return -1;
  if (!impl_->ended) {
    QEventLoop loop;
    impl_->loop = &loop;
    loop.exec();
    impl_->loop = nullptr;
  }
  const int result = impl_->result;
  DestroyWindow();
  return result;
}

void CDialog::DestroyWindow() {
  if (impl_->screen) delete impl_->screen.data();
  impl_->controls.clear();
  m_hWnd = nullptr;
}

BOOL CDialog::OnInitDialog() {
  CDataExchange dx;
  dx.dialog = this;
  DoDataExchange(&dx);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}
void CDialog::OnOK() { EndDialog(IDOK); }
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int result) {
  impl_->ended = true;
  impl_->result = result;
  if (impl_->screen) impl_->screen->hide();
  if (impl_->loop) impl_->loop->quit();
}

bool CDialog::IsEnded() const { return impl_->ended; }
int CDialog::Result() const { return impl_->result; }

void CDialog::SetIcon(HICON icon, BOOL big) {
  (big ? impl_->big_icon : impl_->small_icon) = icon;
  if (impl_->screen && icon && big) impl_->screen->setWindowIcon(*reinterpret_cast<QIcon*>(icon));
}

HICON CDialog::GetIcon(BOOL big) const { return big ? impl_->big_icon : impl_->small_icon; }

bool CDialog::OnCmdMsg(UINT) { return false; }

bool CDialog::SendCommand(UINT command) {
  ++impl_->command_depth;
  bool handled = OnCmdMsg(command);
  if (!handled && (command == IDOK || command == IDCANCEL)) {
    if (command == IDOK) OnOK();
    else OnCancel();
    handled = true;
  }
  --impl_->command_depth;
  // A close request that came while the command ran is carried out once it has ended.
  if (impl_->command_depth == 0 && impl_->close_pending) {
    impl_->close_pending = false;
    if (!impl_->ended) SendCommand(IDCANCEL);
  }
  return handled;
}

void DDX_Control(CDataExchange* dx, int control_id, CListCtrl& control) {
  auto& controls = dx->dialog->impl_->controls;
  auto it = controls.find(control_id);
  if (it == controls.end()) return;
  control.Attach(ToHwnd(it->second));
}
