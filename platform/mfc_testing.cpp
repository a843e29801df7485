// Test and screenshot support for the window layer.
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <algorithm>

#include "platform/mfc_internal.h"
#include "platform/mfc_testing.h"

extern void SetAppTitle(TextView title);

void InitWindowSystemForTests() {
  if (qApp) return;
  // QApplication keeps argc and argv for its whole life, hence the statics. The qApp check keeps a
  // second call from making another application.
  static int argc = 1;
  static char name[] = "Kivano";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the process ends
}

void SetAppTitleForTests(TextView title) { SetAppTitle(title); }

void PressSoftKey(HWND dialog, bool right) {
  QWidget* client = ToWidget(dialog);
  if (!client) return;
  // Keys go where the phone's would: to the focused widget of the dialog's window, or else to the
  // window itself. F1 is the left key and F2 the right.
  QWidget* target = client->window()->focusWidget() ? client->window()->focusWidget() : client->window();
  QKeyEvent press(QEvent::KeyPress, right ? Qt::Key_F2 : Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, right ? Qt::Key_F2 : Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

namespace {

QMenu* OpenRootPopup() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* menu = qobject_cast<QMenu*>(w);
    // A visible menu with no menu as its parent is a root popup, such as a soft-key popup, and not
    // a nested one. The first one found is taken.
    if (menu && menu->isVisible() && !qobject_cast<QMenu*>(menu->parentWidget())) return menu;
  }
  return nullptr;
}

// Each action gives one line: "-" for a separator, or ">" plus the text for a popup, whose items
// follow two spaces deeper. For example, Copy inside More gives ">More" and then "  Copy".
void Describe(const QMenu* menu, const std::string& indent, std::vector<std::string>& out) {
  for (QAction* action : menu->actions()) {
    if (action->isSeparator()) out.push_back(indent + "-");
    else if (action->menu()) {
      out.push_back(indent + ">" + action->text().toStdString());
      Describe(action->menu(), indent + "  ", out);
    } else {
      out.push_back(indent + action->text().toStdString());
    }
  }
}

QAction* FindAction(const QMenu* menu, UINT command) {
  for (QAction* action : menu->actions()) {
    if (action->menu()) {
      if (QAction* inner = FindAction(action->menu(), command)) return inner;
    } else if (!action->isSeparator() && action->data().toUInt() == command) {
      return action;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> OpenPopupItems() {
  std::vector<std::string> out;
  if (QMenu* menu = OpenRootPopup()) Describe(menu, "", out);
  return out;
}

bool IsPopupOpen() { return OpenRootPopup() != nullptr; }

void ClosePopups() {
  if (QMenu* menu = OpenRootPopup()) menu->close();
  ProcessEvents();
}

bool ChooseFromOpenPopup(UINT command) {
  QMenu* menu = OpenRootPopup();
  QAction* action = menu ? FindAction(menu, command) : nullptr;
  if (!action) return false;
  // The popup is closed before the action is triggered, as a real choice does. The command is
  // posted on a zero timer and reaches the dialog during ProcessEvents.
  menu->close();
  action->trigger();
  ProcessEvents();
  return true;
}

void ProcessEvents() {
  // Three passes let events posted by handlers in the previous pass run too. The deferred
  // deletions, such as those of popups closed with WA_DeleteOnClose, are then delivered
  // explicitly.
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool SaveScreenshot(HWND dialog, const std::string& png_path) {
  QWidget* client = ToWidget(dialog);
  // This grabs only the dialog's own window; open popups are separate windows and do not appear.
  return client && client->window()->grab().save(QString::fromStdString(png_path), "PNG");
}

bool OpenNestedPopup(const std::string& text) {
  QMenu* root = OpenRootPopup();
  if (!root) return false;
  for (QAction* action : root->actions()) {
    // Only the root popup's direct popup items are looked at, matched by exact text.
    if (!action->menu() || action->text().toStdString() != text) continue;
    // Open it as the user would by moving onto the item and pressing the right arrow.
    root->setActiveAction(action);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(root, &right);
    ProcessEvents();
    // The phone's screen is narrow: the nested popup opens over its parent, to the left.
    QMenu* sub = action->menu();
    const QRect item = root->actionGeometry(action);
    const QPoint at = root->mapToGlobal(item.topLeft());
    const int bottom = root->mapToGlobal(QPoint(0, root->height())).y();
    // Example: an item at x 50 with a nested popup 150 wide gives x = max(0, -84) = 0. With the
    // item top at 200, the root bottom at 300 and a popup height of 150, y is 150, which keeps the
    // popup above the root's bottom.
    const QPoint place(std::max(0, at.x() - sub->sizeHint().width() + 16),
                       std::max(0, std::min(at.y(), bottom - sub->sizeHint().height())));
    if (sub->isVisible()) sub->move(place);
    else sub->popup(place);
    ProcessEvents();
    return sub->isVisible();
  }
  return false;
}

bool SaveScreenshotWithPopup(HWND dialog, const std::string& png_path) {
  QWidget* client = ToWidget(dialog);
  if (!client) return false;
  QWidget* screen = client->window();
  QPixmap picture = screen->grab();
  QPainter painter(&picture);
  const QPoint origin = screen->mapToGlobal(QPoint(0, 0));
  // Popups are windows of their own: paint each open one where it lies over the screen,
  // outer popups first.
  std::vector<QMenu*> menus;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) menus.push_back(menu);
  // Root popups sort before nested ones and otherwise keep their order, so a nested popup is
  // painted over its parent.
  std::stable_sort(menus.begin(), menus.end(), [](QMenu* a, QMenu* b) {
    return !qobject_cast<QMenu*>(a->parentWidget()) && qobject_cast<QMenu*>(b->parentWidget());
  });
  for (QMenu* menu : menus) painter.drawPixmap(menu->mapToGlobal(QPoint(0, 0)) - origin, menu->grab());
  painter.end();
  return picture.save(QString::fromStdString(png_path), "PNG");
}
