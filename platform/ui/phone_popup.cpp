// Soft-key popups as children of the phone screen's window, so they can never leave the screen
// and close without leaving their image behind.
#include "platform/ui/phone_popup.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "platform/ui/phone_box.h"
#include "platform/ui/phone_popup_accessible.h"

namespace {

// Every item that is not a separator takes this height; together with the separator height, the
// constructor uses it to lay out the running tops of the items.
constexpr int kItemHeight = 18;
constexpr int kSeparatorHeight = 5;
constexpr int kMarkColumn = 14;   // radio and check marks
constexpr int kArrowColumn = 12;  // the arrow of a nested popup
constexpr int kNestedOverlap = 6;
const QColor kBorder(0x20, 0x30, 0x50);
const QColor kHighlight(0x2f, 0x6c, 0xcf);
constexpr char kCatcherName[] = "phone_popup_catcher";

// Separators are the only items that cannot be highlighted or chosen; Step, SetActive, Activate
// and mouseMoveEvent all pass over them.
bool Selectable(const MenuResource& item) { return !item.separator; }

void DrawMark(QPainter& p, MenuMark mark, const QRect& column, const QColor& color) {
  if (mark == MenuMark::None) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.6));
  const QPointF c = QRectF(column).center();
  if (mark == MenuMark::Radio) {
    p.setBrush(color);
    p.drawEllipse(c, 3.0, 3.0);
  } else {
    p.drawPolyline(QPolygonF({c + QPointF(-4, 0), c + QPointF(-1, 3), c + QPointF(4, -4)}));
  }
  p.restore();
}

}  // namespace

PhonePopup::PhonePopup(QWidget* screen, const MenuResource& menu, std::function<void(UINT)> choose,
                       PhonePopup* parent_popup)
    : QWidget(screen->window()), menu_(menu), choose_(std::move(choose)), parent_popup_(parent_popup) {
  setObjectName(QStringLiteral("phone_popup"));
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  InstallPopupAccessibility();
  // y starts at 1 to leave room for the one-pixel top border; the final y + 1 in resize adds the
  // bottom border.
  int y = 1, text_width = 0;
  bool any_nested = false;
  for (const MenuResource& item : menu_.items) {
    tops_.push_back(y);
    y += item.separator ? kSeparatorHeight : kItemHeight;
    text_width = std::max(text_width, fontMetrics().horizontalAdvance(QString::fromStdU16String(item.text)));
    any_nested = any_nested || !item.items.empty();
    // Item objects are indexed like menu_.items, separators included, so ItemObject(i) and item i
    // always match.
    item_objects_.push_back(new PhonePopupItem(this, static_cast<int>(item_objects_.size())));
  }
  // The extra entry is the bottom of the last item, so ItemRect(i) can always read tops_[i + 1].
  tops_.push_back(y);
  // The width is the mark column, plus the widest text, plus the arrow column (or a 6-pixel pad
  // when no item is nested), plus 2 border pixels. It is clamped to the window's width in the next
  // line.
  const int width = kMarkColumn + text_width + (any_nested ? kArrowColumn : 6) + 2;
  resize(std::min(width, parentWidget()->width()), y + 1);
  // Starting from -1 going forward, this gives the first selectable item, or -1 when there is
  // none.
  active_ = Step(-1, 1);
  if (!parent_popup_) {
    // Only the root remembers the focus, because only the root hands it back, in CloseThis.
    had_focus_ = parentWidget()->focusWidget();
    // A press anywhere else on the screen closes the popups, as the phone's do.
    catcher_ = new QWidget(parentWidget());
    catcher_->setObjectName(QLatin1String(kCatcherName));
    catcher_->setGeometry(parentWidget()->rect());
    catcher_->installEventFilter(this);
  }
  // A new popup stays hidden until OpenAboveSoftKey, or OpenNested on its parent, shows it.
  hide();
}

// The catcher is a child of the window, not of the popup, so it is not deleted with the popup. The
// QPointer is null if the window already deleted it.
PhonePopup::~PhonePopup() { delete catcher_; }

void PhonePopup::OpenAboveSoftKey(int bar_top, bool right_side) {
  bar_top_ = bar_top;
  const int x = right_side ? parentWidget()->width() - width() : 0;
  // A popup taller than the room above the bar is pinned to the top of the window instead.
  move(x, std::max(0, bar_top - height()));
  // The catcher is raised before the popup, so the popup stays above it. Presses on the popup
  // reach the popup, and presses anywhere else reach the catcher.
  catcher_->show();
  catcher_->raise();
  show();
  raise();
  setFocus(Qt::PopupFocusReason);
  AnnouncePopupOpened(this);
}

void PhonePopup::PlaceBeside(const PhonePopup& parent, int index) {
  bar_top_ = parent.bar_top_;
  const int screen_width = parentWidget()->width();
  // This is the parent's item rectangle in the window's coordinates, which are the coordinates
  // this popup is moved in.
  const QRect item = parent.ItemRect(index).translated(parent.pos());
  // To the right of the parent where it fits, else to its left, else over it: never off screen.
  int x = parent.x() + parent.width() - kNestedOverlap;
  // Example with a 176-pixel screen, a parent at x 0 and 100 wide, and this popup 90 wide: x = 94
  // first. 94 + 90 overflows, so x = 0 - 90 + 6 = -84. That is negative, so x = 176 - 90 = 86.
  if (x + width() > screen_width) x = parent.x() - width() + kNestedOverlap;
  if (x < 0) x = std::max(0, screen_width - width());
  // The top lines up with the parent's item, one pixel up for the border, but is pushed up so it
  // ends above the soft-key bar, and never goes above 0.
  const int y = std::max(0, std::min(item.top() - 1, bar_top_ - height()));
  move(x, y);
}

PhonePopupItem* PhonePopup::ItemObject(int index) const {
  if (index < 0 || index >= static_cast<int>(item_objects_.size())) return nullptr;
  return item_objects_[index];
}

QRect PhonePopup::ItemRect(int index) const {
  if (index < 0 || index >= static_cast<int>(menu_.items.size())) return {};
  // The rectangle leaves out the one-pixel border on each side.
  return QRect(1, tops_[index], width() - 2, tops_[index + 1] - tops_[index]);
}

int PhonePopup::ItemAt(QPoint point) const {
  for (int i = 0; i < static_cast<int>(menu_.items.size()); ++i)
    if (ItemRect(i).contains(point)) return i;
  // A point on the border or outside every item gives -1.
  return -1;
}

// The next selectable item in `direction` from `from`, wrapping round as the phone's menus do.
int PhonePopup::Step(int from, int direction) const {
  const int count = static_cast<int>(menu_.items.size());
  for (int n = 1; n <= count; ++n) {
    // Adding count before the second modulo keeps the index positive, because % in C++ can be
    // negative. With count 4, stepping back from 0 gives ((-1 % 4) + 4) % 4 = 3. With an empty
    // menu the loop never runs, so there is no division by zero.
    const int i = ((from + direction * n) % count + count) % count;
    if (Selectable(menu_.items[i])) return i;
  }
  return -1;
}

void PhonePopup::SetActive(int index) {
  if (index < 0 || index >= static_cast<int>(menu_.items.size()) || !Selectable(menu_.items[index])) return;
  // An unchanged index neither repaints nor makes a screen reader speak the item again.
  if (index == active_) return;
  active_ = index;
  update();
  AnnounceActiveItem(this);
}

PhonePopup* PhonePopup::OpenNested(int index) {
  if (index < 0 || index >= static_cast<int>(menu_.items.size()) || menu_.items[index].items.empty())
    return nullptr;
  SetActive(index);
  // An open nested popup is closed first, even when it belongs to the same item, so at most one
  // nested popup hangs off each popup.
  if (nested_) nested_->CloseThis();
  // The nested popup passes chosen commands to the same callback and is placed in the same window.
  nested_ = new PhonePopup(parentWidget(), menu_.items[index], choose_, this);
  nested_item_ = index;
  nested_->PlaceBeside(*this, index);
  nested_->show();
  nested_->raise();
  // The keys move into the nested popup, and it stays the innermost popup until it closes.
  nested_->setFocus(Qt::PopupFocusReason);
  AnnouncePopupOpened(nested_);
  return nested_;
}

void PhonePopup::Activate(int index) {
  if (index < 0 || index >= static_cast<int>(menu_.items.size()) || !Selectable(menu_.items[index])) return;
  const MenuResource& item = menu_.items[index];
  if (!item.items.empty()) {
    OpenNested(index);
    return;
  }
  // This popup goes away with the rest: keep what the choice needs.
  const UINT command = item.command;
  const std::function<void(UINT)> choose = choose_;
  CloseAll();
  choose(command);
}

void PhonePopup::CloseThis() {
  if (closed_) return;
  // The flag is set before the nested popup is closed, so that popup sees its parent as closing
  // and does not hand the focus back to it. A second call, from CloseAll or from an event, does
  // nothing.
  closed_ = true;
  if (nested_) nested_->CloseThis();
  QWidget* window = parentWidget();
  hide();
  if (catcher_) catcher_->hide();
  AnnouncePopupClosed(this);
  if (parent_popup_) {
    parent_popup_->nested_ = nullptr;
    // A parent that is closing as well (a choice, a soft key, a press outside) gets no keys back:
    // a screen reader would speak its item on the way out.
    if (!parent_popup_->closed_) {
      parent_popup_->setFocus(Qt::PopupFocusReason);
      AnnounceActiveItem(parent_popup_);  // the keys are back on the parent's item: say which
    }
  }
  // Paint what the popup covered before anything else runs.
  window->repaint();
  if (!parent_popup_) ReturnFocus(window, had_focus_);
  // Deletion is deferred because CloseThis is reached from this popup's own key, mouse and filter
  // handlers.
  deleteLater();
}

void PhonePopup::CloseAll() {
  PhonePopup* root = this;
  while (root->parent_popup_) root = root->parent_popup_;
  root->CloseThis();
}

void PhonePopup::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setPen(kBorder);
  // The rectangle is shrunk by one so the one-pixel pen draws the right and bottom edges inside
  // the widget.
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  for (int i = 0; i < static_cast<int>(menu_.items.size()); ++i) {
    const MenuResource& item = menu_.items[i];
    const QRect r = ItemRect(i);
    if (item.separator) {
      p.setPen(QColor(0xa0, 0xa8, 0xb8));
      p.drawLine(r.left() + 3, r.center().y(), r.right() - 3, r.center().y());
      continue;
    }
    const bool active = i == active_;
    if (active) p.fillRect(r, kHighlight);
    const QColor ink = active ? Qt::white : Qt::black;
    DrawMark(p, item.mark, QRect(r.left(), r.top(), kMarkColumn, r.height()), ink);
    p.setPen(ink);
    p.drawText(r.adjusted(kMarkColumn, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromStdU16String(item.text));
    if (!item.items.empty()) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(ink);
      p.setPen(Qt::NoPen);
      const QPointF c(r.right() - kArrowColumn / 2.0, r.center().y() + 0.5);
      p.drawPolygon(QPolygonF({c + QPointF(-2, -4), c + QPointF(2, 0), c + QPointF(-2, 4)}));
      // Antialiasing is switched back off so the next items' highlights and separator lines stay
      // pixel-sharp.
      p.setRenderHint(QPainter::Antialiasing, false);
    }
  }
}

void PhonePopup::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      SetActive(Step(active_, event->key() == Qt::Key_Up ? -1 : 1));
      break;
    case Qt::Key_Right:
      OpenNested(active_);
      break;
    case Qt::Key_Left:
      // Left on a root popup does nothing: there is no parent to go back to.
      if (parent_popup_) CloseThis();
      break;
    case Qt::Key_Escape:
      CloseThis();
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Activate(active_);
      break;
    case Qt::Key_F1:
    case Qt::Key_F2:
      // An ignored key event goes on to the parent widget, which is the screen's window.
      event->ignore();  // the soft keys belong to the screen: they close or switch the popups
      return;
    default:
      break;
  }
  event->accept();
}

void PhonePopup::mouseMoveEvent(QMouseEvent* event) {
  const int index = ItemAt(event->position().toPoint());
  // Hovering a border or a separator keeps both the highlight and any open nested popup.
  if (index < 0 || !Selectable(menu_.items[index])) return;
  SetActive(index);
  if (nested_ && index != nested_item_) nested_->CloseThis();
}

void PhonePopup::mouseReleaseEvent(QMouseEvent* event) {
  // A release outside every item gives -1, which Activate ignores.
  if (event->button() == Qt::LeftButton) Activate(ItemAt(event->position().toPoint()));
}

// Claiming that the focus has moved keeps Tab and Backtab from taking the focus out of the popup.
bool PhonePopup::focusNextPrevChild(bool) { return true; }

void PhonePopup::SetOutsidePress(std::function<void(QPoint)> outside_press) {
  outside_press_ = std::move(outside_press);
}

bool PhonePopup::eventFilter(QObject* watched, QEvent* event) {
  if (watched != catcher_ || event->type() != QEvent::MouseButtonPress)
    return QWidget::eventFilter(watched, event);
  // The press point is mapped into the window's coordinates, which is what the outside-press
  // callback expects.
  const QPoint at = catcher_->mapToParent(static_cast<QMouseEvent*>(event)->position().toPoint());
  // The callback is copied because CloseAll schedules this root for deletion.
  const std::function<void(QPoint)> outside_press = outside_press_;
  CloseAll();
  if (outside_press) outside_press(at);
  // The press is consumed so the catcher does nothing more with it.
  return true;
}

bool IsPopupCatcher(const QWidget* widget) {
  return widget && widget->objectName() == QLatin1String(kCatcherName);
}

PhonePopup* OpenRootPopup(QWidget* screen) {
  if (!screen) return nullptr;
  // Nested popups are direct children of the window too, so the ParentPopup check keeps only
  // roots. Closed popups are hidden until they are deleted, so the visibility check passes over
  // them.
  for (PhonePopup* popup : screen->window()->findChildren<PhonePopup*>(Qt::FindDirectChildrenOnly))
    if (popup->isVisible() && !popup->ParentPopup()) return popup;
  return nullptr;
}
