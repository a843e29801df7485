// Soft-key popups and boxes on the phone screen: where they lie at each screen size, the
// highlight that the arrows and the mouse move, nested popups, the soft keys while a popup is
// open, and the screen painted again the moment a popup closes.
#include <QMouseEvent>
#include <cstdlib>

#include "tests/platform/phone_screen_fixture.h"

namespace {

constexpr int kBar = 18;
constexpr int kOptions = 2;  // "选项" in the right popup: 开始, separator, 选项, separator, 关于

void Hover(QWidget* widget, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(widget, &move);
}

}  // namespace

TEST_F(PhoneScreenTest, PopupsAndBoxesLieInsideTheScreenAtEachSize) {
  const struct {
    const char* env;
    QSize size;
  } screens[] = {{"176x220", {176, 220}}, {"240x320", {240, 320}}};
  const Text question = u"请注意, 文件压缩可能需要 1-5 分钟" + Text(45, u' ') +
                        u" 总文件大小超出 2 MB. 继续吗?" + Text(43, u' ');
  for (const auto& screen : screens) {
    SCOPED_TRACE(screen.env);
    dlg_.reset();
    setenv("KIVANO_SCREEN", screen.env, 1);
    dlg_ = std::make_unique<CKivanoDlg>();
    ASSERT_TRUE(dlg_->Create());
    unsetenv("KIVANO_SCREEN");
    ProcessEvents();
    const QRect rect = Screen()->rect();
    ASSERT_EQ(rect.size(), screen.size);
    const int bar_top = rect.height() - kBar;

    PressSoftKey(dlg_->GetSafeHwnd(), false);
    ASSERT_NE(Popup(), nullptr);
    QRect r = Popup()->geometry();
    EXPECT_EQ(r.left(), 0);
    EXPECT_EQ(r.bottom() + 1, bar_top);
    EXPECT_TRUE(rect.contains(r));
    ClosePopups();

    PressSoftKey(dlg_->GetSafeHwnd(), true);
    ASSERT_NE(Popup(), nullptr);
    r = Popup()->geometry();
    EXPECT_EQ(r.right() + 1, rect.width());
    EXPECT_EQ(r.bottom() + 1, bar_top);
    ASSERT_TRUE(OpenNestedPopup("选项"));
    const QRect nested = Popup()->Nested()->geometry();
    EXPECT_TRUE(rect.contains(nested)) << nested.x() << "," << nested.y() << " " << nested.width();
    EXPECT_LE(nested.bottom() + 1, bar_top);
    EXPECT_EQ(Popup()->Nested()->parentWidget(), Screen());
    ClosePopups();

    QRect box_rect;
    bool own_window = true;
    OnEachBox([&](PhoneBox* box) {
      box_rect = box->geometry();
      own_window = box->isWindow();
      Key(box, Qt::Key_F1);
    });
    EXPECT_EQ(AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_FALSE(own_window);
    EXPECT_EQ(box_rect, rect);
  }
}

TEST_F(PhoneScreenTest, ArrowsAndMouseMoveTheHighlight) {
  PressSoftKey(dlg_->GetSafeHwnd(), true);
  PhonePopup* popup = Popup();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(QApplication::focusWidget(), popup);
  EXPECT_EQ(popup->ActiveIndex(), 0);
  const QRect start = popup->ItemRect(0), options = popup->ItemRect(kOptions);
  const QImage start_lit = popup->grab(start).toImage(), options_plain = popup->grab(options).toImage();

  Key(Qt::Key_Down);  // over the separator
  EXPECT_EQ(popup->ActiveIndex(), kOptions);
  EXPECT_NE(popup->grab(start).toImage(), start_lit);
  EXPECT_NE(popup->grab(options).toImage(), options_plain);
  Key(Qt::Key_Up);
  Key(Qt::Key_Up);  // round to the last item
  EXPECT_EQ(popup->ActiveIndex(), 4);

  Hover(popup, popup->ItemRect(0).center());
  EXPECT_EQ(popup->ActiveIndex(), 0);
  EXPECT_EQ(popup->grab(start).toImage(), start_lit);
  Hover(popup, popup->ItemRect(1).center());  // a separator takes no highlight
  EXPECT_EQ(popup->ActiveIndex(), 0);
}

TEST_F(PhoneScreenTest, NestedPopupOpensRightAndClosesLeftOrEscape) {
  PressSoftKey(dlg_->GetSafeHwnd(), true);
  PhonePopup* popup = Popup();
  ASSERT_NE(popup, nullptr);
  popup->SetActive(kOptions);
  Key(Qt::Key_Right);
  ASSERT_NE(popup->Nested(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), popup->Nested());
  Key(Qt::Key_Left);
  ProcessEvents();
  EXPECT_EQ(popup->Nested(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), popup);
  Key(Qt::Key_Right);
  ASSERT_NE(popup->Nested(), nullptr);
  Key(Qt::Key_Escape);  // closes the nested popup only
  EXPECT_EQ(popup->Nested(), nullptr);
  EXPECT_TRUE(popup->isVisible());

  // Enter on a nested item runs its command once every popup has gone.
  Key(Qt::Key_Return);
  Key(Qt::Key_Down);
  Key(Qt::Key_Return);  // 压缩 (最高)
  EXPECT_EQ(Popup(), nullptr);
  ProcessEvents();
  EXPECT_EQ(dlg_->m_nMethod, 1);
  EXPECT_EQ(QApplication::focusWidget(), Tree());
}

TEST_F(PhoneScreenTest, SoftKeysSwitchAndCloseTheirPopups) {
  PressSoftKey(dlg_->GetSafeHwnd(), true);
  ASSERT_NE(Popup(), nullptr);
  EXPECT_EQ(Popup()->Menu().items.size(), 5u);
  PressSoftKey(dlg_->GetSafeHwnd(), false);  // the other key: its own popup instead
  ASSERT_NE(Popup(), nullptr);
  EXPECT_EQ(Popup()->Menu().items.size(), 6u);
  PressSoftKey(dlg_->GetSafeHwnd(), false);  // the same key again: closed
  EXPECT_EQ(Popup(), nullptr);
  EXPECT_EQ(QApplication::focusWidget(), Tree());
}

TEST_F(PhoneScreenTest, ClosedPopupLeavesNoImageBehind) {
  const QImage before = Shown();
  PressSoftKey(dlg_->GetSafeHwnd(), true);
  ASSERT_TRUE(OpenNestedPopup("选项"));
  ProcessEvents();
  EXPECT_NE(Shown(), before);
  // No event handling in between: a command that blocks at once must find the screen clean.
  Key(Qt::Key_Escape);
  Key(Qt::Key_Escape);
  EXPECT_EQ(Shown(), before);
}
