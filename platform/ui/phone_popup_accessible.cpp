// The accessible interfaces of the soft-key popups and their items, and the events they send.
#include "platform/ui/phone_popup_accessible.h"

#include <QAccessibleWidget>

#include "platform/ui/phone_popup.h"

namespace {

// A null popup or an index out of range gives nullptr, and the callers use that to answer for
// items that no longer exist.
const MenuResource* ItemOf(const PhonePopup* popup, int index) {
  if (!popup || index < 0 || index >= static_cast<int>(popup->Menu().items.size())) return nullptr;
  return &popup->Menu().items[index];
}

// The popup as a menu named for its menu ("菜单", "选项"), with one child per item.
class PopupInterface : public QAccessibleWidget {
 public:
  explicit PopupInterface(PhonePopup* popup) : QAccessibleWidget(popup, QAccessible::PopupMenu) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return QString::fromStdU16String(Popup()->Menu().text);
    return QAccessibleWidget::text(t);
  }
  // Separators count as children too, so child indices match menu indices.
  int childCount() const override { return static_cast<int>(Popup()->Menu().items.size()); }
  QAccessibleInterface* child(int index) const override {
    PhonePopupItem* item = Popup()->ItemObject(index);
    return item ? QAccessible::queryAccessibleInterface(item) : nullptr;
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    auto* item = child ? qobject_cast<PhonePopupItem*>(child->object()) : nullptr;
    // An item of another popup gives -1, even though it is a PhonePopupItem.
    return item && item->Popup() == Popup() ? item->Index() : -1;
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i)
      if (Popup()->ItemRect(i).contains(Popup()->mapFromGlobal(QPoint(x, y)))) return child(i);
    return nullptr;
  }
  QAccessibleInterface* focusChild() const override {
    // No item has the focus while the popup does not. With no active item the index is -1, and
    // ItemObject turns that into nullptr.
    return Popup()->hasFocus() ? child(Popup()->ActiveIndex()) : nullptr;
  }

 private:
  PhonePopup* Popup() const { return static_cast<PhonePopup*>(widget()); }
};

// One item: its text, its mark as a checked state, the highlight as selected and focused, and
// pressing it as Enter would.
class PopupItemInterface : public QAccessibleObject, public QAccessibleActionInterface {
 public:
  // The item is a plain QObject with no widget of its own, so its window, rectangle and state all
  // come from the popup.
  explicit PopupItemInterface(PhonePopupItem* item) : QAccessibleObject(item) {}

  bool isValid() const override {
    // The interface stops being valid once the item or its popup is gone.
    return QAccessibleObject::isValid() && Item() && Item()->Popup();
  }
  // The handle is that of the screen's window, the top-level widget that holds the popups.
  QWindow* window() const override { return Popup()->window()->windowHandle(); }
  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(Popup());
  }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* focusChild() const override { return nullptr; }

  QString text(QAccessible::Text t) const override {
    const MenuResource* item = Resource();
    return t == QAccessible::Name && item ? QString::fromStdU16String(item->text) : QString();
  }
  QRect rect() const override {
    const QRect r = Popup()->ItemRect(Item()->Index());
    // The item's rectangle is turned into global coordinates, as screen readers expect.
    return QRect(Popup()->mapToGlobal(r.topLeft()), r.size());
  }
  QAccessible::Role role() const override {
    const MenuResource* item = Resource();
    return item && item->separator ? QAccessible::Separator : QAccessible::MenuItem;
  }
  QAccessible::State state() const override {
    QAccessible::State s;
    const MenuResource* item = Resource();
    if (!item) return s;
    s.invisible = !Popup()->isVisible();
    // A separator reports only whether it shows.
    if (item->separator) return s;
    s.focusable = true;
    s.selectable = true;
    const bool active = Popup()->ActiveIndex() == Item()->Index();
    s.selected = active;
    s.focused = active && Popup()->hasFocus();
    // An item counts as checkable when it says so or already carries a mark, and any mark, radio
    // or check, counts as checked.
    s.checkable = item->checkable || item->mark != MenuMark::None;
    s.checked = item->mark != MenuMark::None;
    s.hasPopup = !item->items.empty();
    return s;
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    // Only the action interface is offered; every other interface type gives nullptr.
    if (type != QAccessible::ActionInterface) return nullptr;
    return static_cast<QAccessibleActionInterface*>(this);
  }
  QStringList actionNames() const override {
    const MenuResource* item = Resource();
    return item && !item->separator ? QStringList{pressAction()} : QStringList();
  }
  void doAction(const QString& name) override {
    // A reader may hold on to an item of a popup that has just closed: that one acts no more.
    if (name == pressAction() && Resource() && Popup()->isVisible())
      Popup()->Activate(Item()->Index());
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  PhonePopupItem* Item() const { return static_cast<PhonePopupItem*>(object()); }
  PhonePopup* Popup() const { return Item()->Popup(); }
  const MenuResource* Resource() const { return ItemOf(Popup(), Item()->Index()); }
};

QAccessibleInterface* PopupFactory(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("PhonePopup"))
    if (auto* popup = qobject_cast<PhonePopup*>(object)) return new PopupInterface(popup);
  if (class_name == QLatin1String("PhonePopupItem"))
    if (auto* item = qobject_cast<PhonePopupItem*>(object)) return new PopupItemInterface(item);
  return nullptr;
}

void Send(PhonePopup* popup, QAccessible::Event type, int child = -1) {
  // Nothing is built or sent while no accessibility client is active.
  if (!QAccessible::isActive()) return;
  QAccessibleEvent event(popup, type);
  // A child of -1 makes the event about the popup itself; otherwise it is about that item.
  event.setChild(child);
  QAccessible::updateAccessibility(&event);
}

}  // namespace

// The popup is the item's parent, so the item is deleted with it, and Popup() reads it back from
// that parent.
PhonePopupItem::PhonePopupItem(PhonePopup* popup, int index) : QObject(popup), index_(index) {}

PhonePopup* PhonePopupItem::Popup() const { return static_cast<PhonePopup*>(parent()); }

void InstallPopupAccessibility() {
  // The static's initializer runs once per process, so the factory is installed only once, however
  // many popups are built.
  static const bool installed = [] {
    QAccessible::installFactory(PopupFactory);
    return true;
  }();
  (void)installed;
}

void AnnouncePopupOpened(PhonePopup* popup) {
  // The opening is followed by the highlighted item, so a reader says where the keys start.
  Send(popup, QAccessible::PopupMenuStart);
  AnnounceActiveItem(popup);
}

void AnnouncePopupClosed(PhonePopup* popup) { Send(popup, QAccessible::PopupMenuEnd); }

void AnnounceActiveItem(PhonePopup* popup) {
  // Only the innermost popup has the keys: a highlight moved under an open nested popup is not
  // where the user is.
  if (popup->isVisible() && !popup->Nested() && popup->ActiveIndex() >= 0)
    Send(popup, QAccessible::Focus, popup->ActiveIndex());
}
