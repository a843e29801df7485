// The main dialog on a temporary device, offscreen, with its real boxes (no responder), and the
// few looks into the window layer the screen tests need: the screen window, the open popup and
// box, key presses, and pictures of what the screen holds.
#pragma once

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>
#include <QTreeWidget>
#include <functional>

#include "platform/ui/phone_box.h"
#include "platform/ui/phone_popup.h"
#include "tests/app/app_fixture.h"

class PhoneScreenTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    SetMessageBoxResponder(nullptr);  // these tests look at the real boxes
    ProcessEvents();                  // shown, painted and active, as a user first sees it
  }

  QWidget* Screen() const { return reinterpret_cast<QWidget*>(dlg_->GetSafeHwnd())->window(); }
  QTreeWidget* Tree() const { return reinterpret_cast<QTreeWidget*>(dlg_->m_list.GetSafeHwnd()); }
  PhonePopup* Popup() const { return OpenRootPopup(Screen()); }
  static PhoneBox* Box() {
    for (QWidget* w : QApplication::allWidgets())
      if (auto* box = dynamic_cast<PhoneBox*>(w); box && box->isVisible()) return box;
    return nullptr;
  }
  static void Key(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &release);
  }
  // A key as the keyboard gives it: to the widget that has the focus.
  void Key(int key) const {
    QWidget* focus = QApplication::focusWidget();
    Key(focus ? focus : Screen(), key);
  }
  // What the screen's window holds now, as last painted, without painting it afresh.
  QImage Shown() const {
    return QApplication::primaryScreen()->grabWindow(Screen()->winId()).toImage();
  }
  // Calls `act` with each box as it opens (inside its modal loop); `act` answers it.
  void OnEachBox(std::function<void(PhoneBox*)> act) {
    watcher_ = std::make_unique<QTimer>();
    watcher_->setInterval(1);
    QObject::connect(watcher_.get(), &QTimer::timeout, [act] {
      PhoneBox* box = Box();
      if (!box || box->property("seen").toBool()) return;
      box->setProperty("seen", true);
      act(box);
    });
    watcher_->start();
  }

  std::unique_ptr<QTimer> watcher_;
};
