// Test and screenshot support for the window layer.
#include <QApplication>
#include <QKeyEvent>

#include "platform/ui/mfc_internal.h"
#include "platform/ui/mfc_testing.h"
#include "platform/ui/phone_popup.h"

// Defined elsewhere in the window layer; the test hook only forwards to it.
extern void SetAppTitle(TextView title);

// Does nothing once an application exists. argc and argv are static because QApplication keeps
// references to them while it lives.
void InitWindowSystemForTests() {
  if (qApp) return;
  static int argc = 1;
  static char name[] = "Kivano";
  static char* argv[] = {name, nullptr};
  new QApplication(argc, argv);  // lives until the process ends
}

void SetAppTitleForTests(TextView title) { SetAppTitle(title); }

// Goes to the focus widget of the dialog's top window, or to the window itself, where a real key
// press would go. Press and release are both delivered synchronously.
void PressSoftKey(HWND dialog, bool right) {
  QWidget* client = ToWidget(dialog);
  if (!client) return;
  QWidget* target = client->window()->focusWidget() ? client->window()->focusWidget() : client->window();
  QKeyEvent press(QEvent::KeyPress, right ? Qt::Key_F2 : Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, right ? Qt::Key_F2 : Qt::Key_F1, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

namespace {

// Null when no soft-key popup is open on the active screen.
PhonePopup* RootPopup() { return OpenRootPopup(ActiveDeviceScreen()); }

// Each nesting level adds two blanks: a popup "File" holding "Open" gives ">File" then "  Open".
void Describe(const MenuResource& menu, const std::string& indent, std::vector<std::string>& out) {
  for (const MenuResource& item : menu.items) {
    const std::string text = QString::fromStdU16String(item.text).toStdString();
    if (item.separator) {
      out.push_back(indent + "-");
    } else if (!item.items.empty()) {
      out.push_back(indent + ">" + text);
      Describe(item, indent + "  ", out);
    } else {
      out.push_back(indent + text);
    }
  }
}

// The popup (the root or one nested in it) that holds `command`, and the item's index.
std::pair<PhonePopup*, int> FindCommand(PhonePopup* popup, UINT command) {
  // Opens nested popups to search them, and closes each one searched without a match again with
  // CloseThis.
  for (int i = 0; popup && i < static_cast<int>(popup->Menu().items.size()); ++i) {
    const MenuResource& item = popup->Menu().items[i];
    if (!item.items.empty()) {
      PhonePopup* nested = popup->Nested() ? popup->Nested() : popup->OpenNested(i);
      if (std::pair<PhonePopup*, int> found = FindCommand(nested, command); found.first) return found;
      nested->CloseThis();
    } else if (!item.separator && item.command == command) {
      return {popup, i};
    }
  }
  return {nullptr, -1};
}

}  // namespace

std::vector<std::string> OpenPopupItems() {
  std::vector<std::string> out;
  if (PhonePopup* popup = RootPopup()) Describe(popup->Menu(), "", out);
  return out;
}

bool IsPopupOpen() { return RootPopup() != nullptr; }

void ClosePopups() {
  if (PhonePopup* popup = RootPopup()) popup->CloseAll();
  ProcessEvents();
}

// Activating the item posts its command, and ProcessEvents lets that command run before this
// returns.
bool ChooseFromOpenPopup(UINT command) {
  const auto [popup, index] = FindCommand(RootPopup(), command);
  if (!popup) return false;
  popup->Activate(index);
  ProcessEvents();
  return true;
}

// Several rounds, so that events posted while others are handled also run. Deferred deletes are
// then sent explicitly, since processEvents does not handle them here.
void ProcessEvents() {
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Grabs the whole top-level window, so the caption, the soft keys and any open box or popup
// appear. False when the handle is null or the file cannot be saved.
bool SaveScreenshot(HWND dialog, const std::string& png_path) {
  QWidget* client = ToWidget(dialog);
  return client && client->window()->grab().save(QString::fromStdString(png_path), "PNG");
}

// Only root items that have sub-items are matched, on exact text. True only if the nested popup is
// visible after the key has been handled.
bool OpenNestedPopup(const std::string& text) {
  PhonePopup* root = RootPopup();
  if (!root) return false;
  for (int i = 0; i < static_cast<int>(root->Menu().items.size()); ++i) {
    const MenuResource& item = root->Menu().items[i];
    if (item.items.empty() || QString::fromStdU16String(item.text).toStdString() != text) continue;
    // As the user does: onto the item, then the right arrow.
    root->SetActive(i);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(root, &right);
    ProcessEvents();
    return root->Nested() && root->Nested()->isVisible();
  }
  return false;
}
