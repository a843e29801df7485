// The soft-key bar: two keys that open the popups of the program's menu, their marks, and the
// commands they send to the dialog.
#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "platform/ui/mfc_internal.h"
#include "platform/ui/phone_box.h"
#include "platform/ui/phone_popup.h"

namespace {

// Keyed by the dialog's own window, not by the soft-key bar. A bar's destructor removes every
// entry that points at it, so CommandBarOf and GetSoftKeyMenu never reach a destroyed bar.
std::map<QWidget*, CCommandBar*> g_bars;  // dialog window -> its command bar

// Depth-first search for a leaf item (not a separator and with no sub-items) whose command
// matches. Items with sub-items are searched into, never matched. The first match in menu order is
// returned, or null.
MenuResource* FindItem(MenuResource& menu, UINT command) {
  for (MenuResource& item : menu.items) {
    if (!item.separator && item.items.empty() && item.command == command) return &item;
    if (MenuResource* inner = FindItem(item, command)) return inner;
  }
  return nullptr;
}

}  // namespace

CCommandBar* CommandBarOf(HWND dialog) {
  auto it = g_bars.find(ToWidget(dialog));
  return it == g_bars.end() ? nullptr : it->second;
}

CCommandBar::CCommandBar() : impl_(std::make_unique<Impl>()) {}

// Erases by value, since Create called with different dialogs leaves this bar under several keys.
// erase hands back the next iterator, which keeps the loop valid.
CCommandBar::~CCommandBar() {
  for (auto it = g_bars.begin(); it != g_bars.end();)
    it = it->second == this ? g_bars.erase(it) : std::next(it);
}

// The dialog's DeviceScreen must exist already. The bar's handle becomes the screen's soft-key
// area, and both the screen and g_bars point back at this bar.
BOOL CCommandBar::Create(CDialog* parent, UINT) {
  auto* screen = parent ? qobject_cast<DeviceScreen*>(parent->impl_->screen.data()) : nullptr;
  if (!screen) return FALSE;
  impl_->dialog = parent;
  m_hWnd = ToHwnd(screen->soft_keys);
  screen->command_bar = this;
  g_bars[ToWidget(parent->m_hWnd)] = this;
  return TRUE;
}

// Each button copies its popup out of the resource menu into an HMENU__, so marks set later change
// the copy, not the registered resource. Keys take half the bar's current width each: a bar 176
// wide puts them at x 0 and 88, 88 wide. A popup index out of range returns FALSE but keeps the
// keys already made.
BOOL CCommandBar::InsertMenuBar(UINT menubar_id) {
  const MenuBarResource* bar = ::FindMenuBar(menubar_id);
  QWidget* keys = ToWidget(m_hWnd);
  const MenuResource* menu = bar ? FindMenu(bar->menu_id) : nullptr;
  if (!keys || !menu) return FALSE;
  impl_->menubar_id = menubar_id;
  const int width = keys->width() / 2;
  for (std::size_t i = 0; i < bar->buttons.size(); ++i) {
    const MenuBarButton& button = bar->buttons[i];
    if (button.popup_index < 0 || button.popup_index >= static_cast<int>(menu->items.size()))
      return FALSE;
    impl_->buttons.emplace_back(button,
                                std::make_unique<HMENU__>(HMENU__{menu->items[button.popup_index]}));
    auto* key = new QPushButton(QString::fromStdU16String(LoadString(button.string_id)), keys);
    key->setFlat(true);
    key->setFocusPolicy(Qt::NoFocus);
    key->setStyleSheet(QString::fromLatin1(kPhoneSoftKeyStyle));
    key->setGeometry(static_cast<int>(i) * width, 0, width, keys->height());
    const int index = static_cast<int>(i);
    // The index is captured by value, so each key opens its own popup. The key is the context, so
    // the connection ends with it.
    QObject::connect(key, &QPushButton::clicked, key, [this, index] { ShowSoftKeyMenu(this, index); });
    key->show();
    impl_->button_widgets.push_back(key);
  }
  return TRUE;
}

void ShowSoftKeyMenu(CCommandBar* bar, int index) {
  if (!bar || index < 0 || index >= static_cast<int>(bar->impl_->buttons.size())) return;
  CCommandBar::Impl& impl = *bar->impl_;
  // A soft key closes the open popup; it opens its own unless that was the one open.
  if (impl.open_popup && impl.open_popup->isVisible()) {
    const bool same = impl.open_index == index;
    impl.open_popup->CloseAll();
    impl.open_popup = nullptr;
    impl.open_index = -1;
    if (same) return;
  }
  QWidget* keys = ToWidget(bar->m_hWnd);
  CDialog* dialog = impl.dialog;
  // The command is posted, as the phone posts a menu command: it runs once the popups have
  // closed and the screen has been painted again.
  auto* popup = new PhonePopup(keys, impl.buttons[index].second->item, [dialog](UINT command) {
    QTimer::singleShot(0, qApp, [dialog, command] { dialog->SendCommand(command); });
  });
  // A press outside the popup that lands on the soft-key bar acts as a press of the key under it:
  // left of the bar's middle is key 0, otherwise key 1.
  popup->SetOutsidePress([bar, keys](QPoint at) {
    if (keys->geometry().contains(at)) ShowSoftKeyMenu(bar, at.x() < keys->x() + keys->width() / 2 ? 0 : 1);
  });
  impl.open_popup = popup;
  impl.open_index = index;
  popup->OpenAboveSoftKey(keys->y(), index != 0);
}

HWND FindMenuBar(HWND dialog) {
  CCommandBar* bar = CommandBarOf(dialog);
  return bar ? bar->m_hWnd : nullptr;
}

// Scans every registered bar for the one with this soft-key handle. The HMENU__ returned is owned
// by that bar.
HMENU GetSoftKeyMenu(HWND menu_bar, UINT button_id) {
  for (auto& [dialog, bar] : g_bars) {
    if (bar->m_hWnd != menu_bar) continue;
    for (auto& [button, popup] : bar->impl_->buttons)
      if (button.button_id == button_id) return popup.get();
  }
  return nullptr;
}

// Changes nothing and returns FALSE unless `command` itself is in the menu. Each id from first to
// last that is found gets Radio if it equals command and None otherwise, so one radio mark remains
// in the range. If first exceeds last, nothing changes but TRUE is returned.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT command) {
  if (!menu || !FindItem(menu->item, command)) return FALSE;
  for (UINT id = first; id <= last; ++id)
    if (MenuResource* item = FindItem(menu->item, id)) {
      item->mark = id == command ? MenuMark::Radio : MenuMark::None;
      item->checkable = true;
    }
  return TRUE;
}

BOOL CheckMenuItem(HMENU menu, UINT command, bool checked) {
  MenuResource* item = menu ? FindItem(menu->item, command) : nullptr;
  if (!item) return FALSE;
  item->mark = checked ? MenuMark::Check : MenuMark::None;
  item->checkable = true;
  return TRUE;
}

// A null menu and an unknown command both read as None, the same as an unmarked item.
MenuMark GetMenuItemMark(HMENU menu, UINT command) {
  MenuResource* item = menu ? FindItem(menu->item, command) : nullptr;
  return item ? item->mark : MenuMark::None;
}
