// The program's message boxes as the phone shows them: the answer each key gives for each style
// the program uses, the caption, the stored text and the soft-key labels, and the focus that
// comes back when a box closes.
#include <QLabel>
#include <QPushButton>

#include "tests/platform/phone_screen_fixture.h"

TEST_F(PhoneScreenTest, BoxAnswerForEachStyleAndKey) {
  constexpr int kStays = 0;  // the key answers nothing: the box waits on
  const struct {
    UINT style;
    int key;
    int answer;
  } cases[] = {
      {MB_OK, Qt::Key_F1, IDOK},           {MB_OK, Qt::Key_F2, kStays},
      {MB_OK, Qt::Key_Return, IDOK},       {MB_OK, Qt::Key_Escape, IDOK},
      {0x24, Qt::Key_F1, IDYES},           {0x24, Qt::Key_F2, IDNO},
      {0x24, Qt::Key_Return, IDYES},       {0x24, Qt::Key_Escape, IDNO},
      {0x40, Qt::Key_F1, IDOK},            {0x40, Qt::Key_F2, kStays},
      {0x40, Qt::Key_Return, IDOK},        {0x40, Qt::Key_Escape, IDOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style << " key " << std::hex << c.key);
    bool stayed = false;
    OnEachBox([&](PhoneBox* box) {
      Key(c.key);  // to the focus, as the keyboard sends it
      if (!box->IsAnswered()) {
        stayed = true;
        box->LeftKey()->click();
      }
    });
    const int answer = AfxMessageBox(u"文本", c.style);
    if (c.answer == kStays) {
      EXPECT_TRUE(stayed);
      EXPECT_EQ(answer, IDOK);
    } else {
      EXPECT_FALSE(stayed);
      EXPECT_EQ(answer, c.answer);
    }
    EXPECT_EQ(Box(), nullptr);
  }
}

TEST_F(PhoneScreenTest, BoxShowsTitleStoredTextAndSoftKeys) {
  const Text in_use = u"选择的文件可能在使用中.      ";  // trailing blanks as stored
  const struct {
    UINT style;
    const char* left;
    const char* right;  // empty: the right soft key shows nothing
  } cases[] = {{MB_OK, "确定", ""}, {MB_YESNO | MB_ICONQUESTION, "是", "否"}, {MB_ICONINFORMATION, "确定", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    QString caption, text, left, right;
    bool right_shown = false;
    OnEachBox([&](PhoneBox* box) {
      caption = box->findChild<QLabel*>()->text();
      text = box->Text();
      left = box->LeftKey()->text();
      right = box->RightKey()->text();
      right_shown = box->RightKey()->isVisible();
      box->LeftKey()->click();
    });
    AfxMessageBox(in_use, c.style);
    EXPECT_EQ(caption, QStringLiteral("Kivano"));
    EXPECT_EQ(text.toStdU16String(), in_use);
    EXPECT_EQ(left, QString::fromUtf8(c.left));
    EXPECT_EQ(right_shown, *c.right != '\0');
    if (right_shown) {
      EXPECT_EQ(right, QString::fromUtf8(c.right));
    }
  }
  EXPECT_EQ(QApplication::focusWidget(), Tree());
}

// The box's caption bar is drawn as the screen's own: same face, size and weight, so the same
// caption gives the same pixels.
TEST_F(PhoneScreenTest, BoxCaptionLooksAsTheScreensCaption) {
  const QRect bar(0, 0, Screen()->width(), 18);
  const QImage screen_caption = Screen()->grab(bar).toImage();
  QImage box_caption;
  OnEachBox([&](PhoneBox* box) {
    box_caption = box->grab(bar).toImage();
    box->LeftKey()->click();
  });
  AfxMessageBox(u"文本", MB_OK);
  ASSERT_FALSE(box_caption.isNull());
  EXPECT_TRUE(box_caption == screen_caption);
}

// The focus on an answer, which a screen reader needs, draws nothing until the user moves it:
// then the answer Enter gives is marked.
TEST_F(PhoneScreenTest, BoxLooksTheSameWithTheFocusOnItsAnswerUntilTheUserMovesIt) {
  QImage unfocused, focused, moved;
  QPushButton* had_focus = nullptr;
  OnEachBox([&](PhoneBox* box) {
    had_focus = box->FocusedKey();
    focused = box->grab().toImage();
    box->setFocus();
    unfocused = box->grab().toImage();
    box->EnterKey()->setFocus();
    Key(Qt::Key_Right);
    moved = box->grab().toImage();
    box->LeftKey()->click();
  });
  AfxMessageBox(u"文本", MB_YESNO);
  ASSERT_FALSE(focused.isNull());
  EXPECT_NE(had_focus, nullptr);
  EXPECT_TRUE(focused == unfocused) << "the focused answer looks different";
  EXPECT_FALSE(moved == focused) << "the answer the user moved to is not marked";
}
