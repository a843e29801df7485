// A soft-key popup drawn inside the phone screen: its items with their marks and separators, the
// active item highlighted and moved by the arrows and the mouse, nested popups opened with the
// right arrow and closed with the left one or Escape. A screen reader meets it as a menu (see
// phone_popup_accessible.h).
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

#include "platform/ui/resources.h"

class PhonePopupItem;

class PhonePopup : public QWidget {
  Q_OBJECT  // the accessibility factory finds popups by their class name

 public:
  // A popup of `menu` (its items) on `screen`. The chosen command goes to `choose`, after every
  // popup has closed and what they covered has been painted again. `menu` must outlive it.
  PhonePopup(QWidget* screen, const MenuResource& menu, std::function<void(UINT)> choose,
             PhonePopup* parent_popup = nullptr);
  ~PhonePopup() override;

  // Rises from a soft key: its bottom on the top of the soft-key bar (`bar_top`), its left edge
  // on the screen's left edge, or its right edge on the right one.
  void OpenAboveSoftKey(int bar_top, bool right_side);

  const MenuResource& Menu() const { return menu_; }
  int ActiveIndex() const { return active_; }
  void SetActive(int index);
  // Rectangle of item `index` in the popup's own coordinates.
  QRect ItemRect(int index) const;
  // The object that stands for item `index` to a screen reader; nullptr out of range.
  PhonePopupItem* ItemObject(int index) const;
  PhonePopup* Nested() const { return nested_; }
  PhonePopup* ParentPopup() const { return parent_popup_; }
  // Opens the nested popup of item `index`; nullptr when it has none.
  PhonePopup* OpenNested(int index);
  // Acts on item `index` as Enter would: chooses a command, opens a nested popup.
  void Activate(int index);
  // Closes this popup and its nested ones; the root closes the whole chain.
  void CloseThis();
  void CloseAll();
  // What a press outside the popups does once they have closed (the root's only), given the
  // point in the screen window's coordinates.
  void SetOutsidePress(std::function<void(QPoint)> outside_press);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  int ItemAt(QPoint point) const;
  int Step(int from, int direction) const;
  void PlaceBeside(const PhonePopup& parent, int index);

  const MenuResource& menu_;
  std::function<void(UINT)> choose_;
  PhonePopup* parent_popup_;
  QPointer<PhonePopup> nested_;
  int nested_item_ = -1;
  std::function<void(QPoint)> outside_press_;
  QPointer<QWidget> had_focus_;
  QPointer<QWidget> catcher_;  // the root's cover of the rest of the screen: a press there closes
  std::vector<int> tops_;       // top of each item, and the bottom of the last
  std::vector<PhonePopupItem*> item_objects_;  // children of the popup, one per item
  int active_ = -1;
  int bar_top_ = 0;
  bool closed_ = false;
};

// Whether `widget` is a root popup's cover of the rest of the screen, which catches presses and
// draws nothing.
bool IsPopupCatcher(const QWidget* widget);
// The open root popup of a screen's window, or nullptr.
PhonePopup* OpenRootPopup(QWidget* screen);
