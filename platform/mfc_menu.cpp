// The soft-key bar: two keys that open the popups of the program's menu, their marks, and the
// commands they send to the dialog.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "platform/mfc_internal.h"

namespace {

// Create fills this map and each bar's destructor empties it of that bar, so a lookup never
// returns a bar that has been destroyed.
std::map<QWidget*, CCommandBar*> g_bars;  // dialog window -> its command bar

// The search is depth-first and the first match wins. Only leaf items, being neither separator nor
// popup, carry a command, so a popup whose command field happens to equal the id is searched
// inside rather than matched.
MenuResource* FindItem(MenuResource& menu, UINT command) {
  for (MenuResource& item : menu.items) {
    if (!item.separator && item.items.empty() && item.command == command) return &item;
    if (MenuResource* inner = FindItem(item, command)) return inner;
  }
  return nullptr;
}

QIcon MarkIcon(MenuMark mark) {
  QPixmap pixmap(12, 12);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1.6));
  // MenuMark::None leaves the 12x12 pixmap blank, so every item still gets an icon of the same
  // size.
  if (mark == MenuMark::Radio) {
    p.setBrush(Qt::black);
    p.drawEllipse(QRectF(3, 3, 6, 6));
  } else if (mark == MenuMark::Check) {
    p.drawPolyline(QPolygonF({QPointF(2, 6), QPointF(5, 9), QPointF(10, 2)}));
  }
  return QIcon(pixmap);
}

void Fill(QMenu* menu, const MenuResource& popup, CDialog* dialog) {
  for (const MenuResource& item : popup.items) {
    if (item.separator) {
      menu->addSeparator();
    } else if (!item.items.empty()) {
      Fill(menu->addMenu(QString::fromStdU16String(item.text)), item, dialog);
    } else {
      QAction* action = menu->addAction(QString::fromStdU16String(item.text));
      // The command rides in the action's data, where the test helpers find it again.
      action->setData(item.command);
      action->setIcon(MarkIcon(item.mark));
      action->setIconVisibleInMenu(true);
      const UINT command = item.command;
      // Sent once the menu has closed, as the phone posts a menu command.
      QObject::connect(action, &QAction::triggered, qApp, [dialog, command] {
        QTimer::singleShot(0, qApp, [dialog, command] { dialog->SendCommand(command); });
      });
    }
  }
}

}  // namespace

CCommandBar* CommandBarOf(HWND dialog) {
  auto it = g_bars.find(ToWidget(dialog));
  return it == g_bars.end() ? nullptr : it->second;
}

CCommandBar::CCommandBar() : impl_(std::make_unique<Impl>()) {}

CCommandBar::~CCommandBar() {
  for (auto it = g_bars.begin(); it != g_bars.end();)
    it = it->second == this ? g_bars.erase(it) : std::next(it);
}

BOOL CCommandBar::Create(CDialog* parent, UINT) {
  // Only a dialog shown on a DeviceScreen can hold the bar. Without one, nothing is registered and
  // FALSE comes back.
  auto* screen = parent ? qobject_cast<DeviceScreen*>(parent->impl_->screen.data()) : nullptr;
  if (!screen) return FALSE;
  impl_->dialog = parent;
  m_hWnd = ToHwnd(screen->soft_keys);
  screen->command_bar = this;
  g_bars[ToWidget(parent->m_hWnd)] = this;
  return TRUE;
}

BOOL CCommandBar::InsertMenuBar(UINT menubar_id) {
  const MenuBarResource* bar = ::FindMenuBar(menubar_id);
  QWidget* keys = ToWidget(m_hWnd);
  const MenuResource* menu = bar ? FindMenu(bar->menu_id) : nullptr;
  if (!keys || !menu) return FALSE;
  impl_->menubar_id = menubar_id;
  // Each key takes half the strip. On a strip 240 wide, key 0 spans x 0 to 119 and key 1 starts at
  // 120.
  const int width = keys->width() / 2;
  for (std::size_t i = 0; i < bar->buttons.size(); ++i) {
    const MenuBarButton& button = bar->buttons[i];
    // A button that names a popup the menu lacks makes the call return FALSE.
    if (button.popup_index < 0 || button.popup_index >= static_cast<int>(menu->items.size()))
      return FALSE;
    impl_->buttons.emplace_back(button,
                                std::make_unique<HMENU__>(HMENU__{menu->items[button.popup_index]}));
    auto* key = new QPushButton(QString::fromStdU16String(LoadString(button.string_id)), keys);
    key->setFlat(true);
    key->setFocusPolicy(Qt::NoFocus);
    key->setStyleSheet("color:white;border:none;font-weight:bold;");
    key->setGeometry(static_cast<int>(i) * width, 0, width, keys->height());
    const int index = static_cast<int>(i);
    QObject::connect(key, &QPushButton::clicked, key, [this, index] { ShowSoftKeyMenu(this, index); });
    key->show();
    impl_->button_widgets.push_back(key);
  }
  return TRUE;
}

void ShowSoftKeyMenu(CCommandBar* bar, int index) {
  if (!bar || index < 0 || index >= static_cast<int>(bar->impl_->buttons.size())) return;
  QWidget* key = bar->impl_->button_widgets[index];
  auto* menu = new QMenu(key);
  // A new menu is built at every press and deleted once it closes, so any marks changed since the
  // last press are shown.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  ApplyAppFont(menu);
  Fill(menu, bar->impl_->buttons[index].second->item, bar->impl_->dialog);
  // Soft-key popups rise from their key: the left one at the left edge, the right one at the right.
  const QSize size = menu->sizeHint();
  const QPoint top_left = key->mapToGlobal(QPoint(0, 0));
  const int x = index == 0 ? top_left.x() : top_left.x() + key->width() - size.width();
  // The popup sits just above its key. For example, take index 1 with a key at x 120, 120 wide,
  // whose top is at 300, and a menu 150 by 200: the menu opens at (90, 100).
  menu->popup(QPoint(x, top_left.y() - size.height()));
}

HWND FindMenuBar(HWND dialog) {
  CCommandBar* bar = CommandBarOf(dialog);
  return bar ? bar->m_hWnd : nullptr;
}

HMENU GetSoftKeyMenu(HWND menu_bar, UINT button_id) {
  for (auto& [dialog, bar] : g_bars) {
    // This matches by the strip's HWND, as FindMenuBar returns it; within that bar, the first
    // button with that id wins.
    if (bar->m_hWnd != menu_bar) continue;
    for (auto& [button, popup] : bar->impl_->buttons)
      if (button.button_id == button_id) return popup.get();
  }
  return nullptr;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT command) {
  // Nothing changes unless the command itself is in the menu.
  if (!menu || !FindItem(menu->item, command)) return FALSE;
  // Each id from first to last inclusive that is found gets reset. With 100..102 and command 101,
  // item 101 gets the radio mark while 100 and 102 get none; ids that are missing are skipped.
  for (UINT id = first; id <= last; ++id)
    if (MenuResource* item = FindItem(menu->item, id))
      item->mark = id == command ? MenuMark::Radio : MenuMark::None;
  return TRUE;
}

BOOL CheckMenuItem(HMENU menu, UINT command, bool checked) {
  MenuResource* item = menu ? FindItem(menu->item, command) : nullptr;
  if (!item) return FALSE;
  item->mark = checked ? MenuMark::Check : MenuMark::None;
  return TRUE;
}

MenuMark GetMenuItemMark(HMENU menu, UINT command) {
  MenuResource* item = menu ? FindItem(menu->item, command) : nullptr;
  // A null menu or an unknown command reads as no mark.
  return item ? item->mark : MenuMark::None;
}
