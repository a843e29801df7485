// The phone's message box: a panel that fills the phone screen (caption, icon, the text wrapped
// to the screen with its blanks kept, the answers on the two soft keys), answered modally. It is
// Qt-facing and knows nothing of the program: the window layer and the chooser kit both use it.
// A screen reader meets it as an alert (see phone_box_accessible.cpp).
#pragma once

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

class QEventLoop;
class QPushButton;
class QScrollArea;

enum class PhoneBoxIcon { None, Question, Information, Warning, Error };
enum class PhoneBoxAnswer { Left, Right };

struct PhoneBoxContent {
  QString caption;
  QString text;
  PhoneBoxIcon icon = PhoneBoxIcon::None;
  QString left_key;   // the first answer, on the left soft key and F1
  QString right_key;  // the second answer, on the right soft key and F2; empty for none
  PhoneBoxAnswer enter = PhoneBoxAnswer::Left;   // the default answer
  PhoneBoxAnswer escape = PhoneBoxAnswer::Left;  // the cancel answer
  QSize screen{176, 220};  // used only when there is no screen window to cover
};

class PhoneBox : public QWidget {
  Q_OBJECT  // the accessibility factory finds boxes by their class name

 public:
  // Covers `screen`'s whole window; without one (or when it does not show) it is a window of its
  // own, of content.screen's size.
  PhoneBox(QWidget* screen, const PhoneBoxContent& content);
  ~PhoneBox() override;

  // Shows the box, waits for an answer and gives it. Before it returns, what the box covered is
  // painted again and the keyboard focus is back where it was.
  PhoneBoxAnswer Exec();
  // Gives the answer as a soft key or a key would; ends Exec.
  void Answer(PhoneBoxAnswer answer);

  bool IsAnswered() const { return answered_; }
  const QString& Text() const { return spec_.text; }
  // The caption as its bar shows it.
  QString Caption() const { return spec_.caption.trimmed(); }
  QPushButton* LeftKey() const { return left_; }
  QPushButton* RightKey() const { return right_; }
  // The key whose answer Enter gives.
  QPushButton* EnterKey() const { return spec_.enter == PhoneBoxAnswer::Left ? left_ : right_; }
  // The painted text (inside a scrolling area); a screen reader reads it as a static text.
  QWidget* TextWidget() const { return text_; }
  // The answer that has the keyboard focus: the default one when the box opens, another once the
  // user moves to it (Left, Right, Tab). Enter gives this one.
  QPushButton* FocusedKey() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void MoveFocus(bool next);

  PhoneBoxContent spec_;
  QPushButton* left_ = nullptr;
  QPushButton* right_ = nullptr;
  QScrollArea* body_ = nullptr;
  QWidget* text_ = nullptr;
  QEventLoop* loop_ = nullptr;
  bool answered_ = false;
  PhoneBoxAnswer answer_ = PhoneBoxAnswer::Left;
};

// Lets Qt build the boxes' interfaces; once per process (and per copy of this code), later calls
// do nothing.
void InstallPhoneBoxAccessibility();

// Shows a box over `screen` and gives the answer.
PhoneBoxAnswer ShowPhoneBox(QWidget* screen, const PhoneBoxContent& content);

// The phone screen's look, shared by the screen, its popups, its boxes and the chooser kit.
constexpr int kPhoneBarHeight = 18;  // caption bar and soft-key bar
extern const char kPhoneCaptionStyle[];
extern const char kPhoneSoftKeyBarStyle[];
extern const char kPhoneSoftKeyStyle[];

// Hands the keyboard focus back to `widget` (when it still shows) and its window back the X
// input focus, which a window system without a window manager does not do by itself.
void ReturnFocus(QWidget* window, QPointer<QWidget> widget);
