// The phone's message box panel and the focus hand-back that every box, popup and chooser uses.
#include "platform/ui/phone_box.h"

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextLayout>
#include <QVBoxLayout>

const char kPhoneCaptionStyle[] = "background:#1f3f7a;color:white;padding-left:3px;font-weight:bold;";
const char kPhoneSoftKeyBarStyle[] = "background:#203050;";
const char kPhoneSoftKeyStyle[] =
    "QPushButton{color:white;border:none;outline:none;font-weight:bold;background:transparent;"
    "padding:0 6px;}"
    "QPushButton:pressed,QPushButton[moved=\"true\"]:focus{background:#4a5a78;}";

namespace {

constexpr int kIconSize = 32;
constexpr int kMargin = 6;

}  // namespace

// The icon and the text, laid out for the panel's width. Blanks stay as stored: a run of them
// at a line's end hangs past the edge instead of starting the next line, as on the phone.
class PhoneBoxText : public QWidget {
  Q_OBJECT  // a screen reader's interface is found by this class name

 public:
  PhoneBoxText(const QString& text, PhoneBoxIcon icon, QWidget* box) : QWidget(box), text_(text) {
    text_.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QStyle::StandardPixmap kind = QStyle::SP_MessageBoxInformation;
    switch (icon) {
      case PhoneBoxIcon::None: break;
      case PhoneBoxIcon::Question: kind = QStyle::SP_MessageBoxQuestion; break;
      case PhoneBoxIcon::Information: kind = QStyle::SP_MessageBoxInformation; break;
      case PhoneBoxIcon::Warning: kind = QStyle::SP_MessageBoxWarning; break;
      case PhoneBoxIcon::Error: kind = QStyle::SP_MessageBoxCritical; break;
    }
    if (icon != PhoneBoxIcon::None)
      icon_ = QApplication::style()->standardIcon(kind).pixmap(kIconSize, kIconSize);
  }

  // Lays the text out for `width` and takes the height it needs.
  void Fit(int width) {
    const int left = TextLeft();
    layout_.setText(text_);
    layout_.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout_.setTextOption(option);
    layout_.beginLayout();
    qreal y = kMargin;
    const int line_width = std::max(8, width - left - kMargin);
    for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
      line.setLineWidth(line_width);
      line.setPosition(QPointF(left, y));
      y += line.height();
    }
    layout_.endLayout();
    const int height = std::max(static_cast<int>(y) + kMargin, icon_.isNull() ? 0 : kIconSize + 2 * kMargin);
    setFixedSize(width, height);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (!icon_.isNull()) painter.drawPixmap(kMargin, kMargin, icon_);
    painter.setPen(Qt::black);
    layout_.draw(&painter, QPointF(0, 0));
  }

 private:
  int TextLeft() const { return icon_.isNull() ? kMargin : 2 * kMargin + kIconSize; }

  QString text_;
  QPixmap icon_;
  QTextLayout layout_;
};

// A soft key of a box: a class of its own so that a screen reader sees it as the box's answer.
class PhoneBoxKey : public QPushButton {
  Q_OBJECT

 public:
  using QPushButton::QPushButton;
};

namespace {
// A screen that does not show cannot show the box either: then the box is a window of its own.
QWidget* ShownWindow(QWidget* screen) {
  return screen && screen->window()->isVisible() ? screen->window() : nullptr;
}
}  // namespace

PhoneBox::PhoneBox(QWidget* screen, const PhoneBoxContent& content)
    : QWidget(ShownWindow(screen)), spec_(content) {
  screen = parentWidget();
  setObjectName(QStringLiteral("phone_box"));
  if (screen) {
    setFont(screen->window()->font());
    setGeometry(screen->window()->rect());
  } else {
    setFixedSize(content.screen);
    setWindowTitle(content.caption);
  }
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);
  InstallPhoneBoxAccessibility();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // Made inside the box, so its style sheet's bold applies to the box's face, not the default
  // one: the caption then looks as the screen's own does.
  auto* caption = new QLabel(content.caption.trimmed(), this);
  caption->setFixedHeight(kPhoneBarHeight);
  caption->setStyleSheet(QString::fromLatin1(kPhoneCaptionStyle));
  layout->addWidget(caption);

  auto* body = new PhoneBoxText(content.text, content.icon, this);
  body->setFont(font());
  body_ = new QScrollArea;
  body_->setFrameShape(QFrame::NoFrame);
  body_->setFocusPolicy(Qt::NoFocus);
  body_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body_->setStyleSheet(QStringLiteral("background:white;"));
  const int width = screen ? screen->window()->width() : content.screen.width();
  body->Fit(width);
  // A text taller than the panel scrolls with the arrows; the bar then takes its own room.
  const int room = (screen ? screen->window()->height() : content.screen.height()) - 2 * kPhoneBarHeight;
  if (body->height() > room)
    body->Fit(width - body_->verticalScrollBar()->sizeHint().width());
  body_->setWidget(body);
  text_ = body;
  layout->addWidget(body_, 1);

  // The keys too are made inside the box (as the text is): a screen reader may ask about one the
  // moment it exists, and only the part of a box reads as its answer.
  auto* bar = new QWidget(this);
  bar->setFixedHeight(kPhoneBarHeight);
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QString::fromLatin1(kPhoneSoftKeyBarStyle));
  auto* keys = new QHBoxLayout(bar);
  keys->setContentsMargins(0, 0, 0, 0);
  left_ = new PhoneBoxKey(content.left_key, bar);
  right_ = new PhoneBoxKey(content.right_key, bar);
  for (QPushButton* key : {left_, right_}) {
    // The answers take the focus, as a box's buttons do, so that a screen reader says which
    // answer the keys give; the box still handles every key (see eventFilter).
    key->setFocusPolicy(Qt::TabFocus);
    key->installEventFilter(this);
    key->setFixedHeight(kPhoneBarHeight);
    key->setStyleSheet(QString::fromLatin1(kPhoneSoftKeyStyle));
  }
  right_->setVisible(!content.right_key.isEmpty());
  keys->addWidget(left_);
  keys->addStretch(1);
  keys->addWidget(right_);
  layout->addWidget(bar);
  connect(left_, &QPushButton::clicked, this, [this] { Answer(PhoneBoxAnswer::Left); });
  connect(right_, &QPushButton::clicked, this, [this] { Answer(PhoneBoxAnswer::Right); });
  hide();
}

PhoneBox::~PhoneBox() = default;

PhoneBoxAnswer PhoneBox::Exec() {
  QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
  const QPointer<QWidget> had_focus = window ? window->focusWidget() : nullptr;
  answered_ = false;
  show();
  raise();
  activateWindow();
  EnterKey()->setFocus(Qt::OtherFocusReason);
  if (!answered_) {
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }
  hide();
  // Paint what the box covered now: the caller may block at once (a packing run) and would
  // otherwise leave the box's image on the screen until it ends.
  if (window) {
    window->repaint();
    ReturnFocus(window, had_focus);
  }
  return answer_;
}

void PhoneBox::Answer(PhoneBoxAnswer answer) {
  if (answered_) return;
  answered_ = true;
  answer_ = answer;
  if (loop_) loop_->quit();
}

void PhoneBox::keyPressEvent(QKeyEvent* event) {
  QScrollBar* scroll = body_->verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_F1:
      Answer(PhoneBoxAnswer::Left);
      break;
    case Qt::Key_F2:
      if (!spec_.right_key.isEmpty()) Answer(PhoneBoxAnswer::Right);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      Answer(FocusedKey() == right_ ? PhoneBoxAnswer::Right
             : FocusedKey() == left_ ? PhoneBoxAnswer::Left
                                     : spec_.enter);
      break;
    case Qt::Key_Left:
    case Qt::Key_Backtab:
      MoveFocus(false);
      break;
    case Qt::Key_Right:
    case Qt::Key_Tab:
      MoveFocus(true);
      break;
    case Qt::Key_Escape:
      Answer(spec_.escape);
      break;
    case Qt::Key_Up:
    case Qt::Key_Down:
      scroll->setValue(scroll->value() + (event->key() == Qt::Key_Up ? -1 : 1) * fontMetrics().height());
      break;
    default:
      break;
  }
  // Every key stays with the box: nothing beneath it may act while it waits.
  event->accept();
}

bool PhoneBox::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == left_ || watched == right_)) {
    keyPressEvent(static_cast<QKeyEvent*>(event));
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QPushButton* PhoneBox::FocusedKey() const {
  if (left_->hasFocus()) return left_;
  if (right_->hasFocus()) return right_;
  return nullptr;
}

// Between the answers that show; one answer alone keeps the focus.
void PhoneBox::MoveFocus(bool next) {
  QPushButton* from = FocusedKey();
  QPushButton* to = from == left_ ? right_ : left_;
  if (!from) to = next ? left_ : right_;
  if (spec_.right_key.isEmpty()) to = left_;
  if (to == from) return;
  // Until the user moves, the box looks as it always has; from then on the soft key that Enter
  // now answers is marked, so what the eye sees agrees with what the reader says.
  for (QPushButton* key : {left_, right_}) key->setProperty("moved", true);
  to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  for (QPushButton* key : {left_, right_}) {
    key->style()->unpolish(key);
    key->style()->polish(key);
  }
}

bool PhoneBox::focusNextPrevChild(bool) { return true; }

void PhoneBox::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // As Qt's own message boxes do: a screen reader speaks an alert the moment it shows.
  if (QAccessible::isActive()) {
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
  }
}

PhoneBoxAnswer ShowPhoneBox(QWidget* screen, const PhoneBoxContent& content) {
  PhoneBox box(screen, content);
  return box.Exec();
}

void ReturnFocus(QWidget* window, QPointer<QWidget> widget) {
  if (!window || !window->isVisible()) return;
  window->activateWindow();
  if (widget && widget->isVisible() && widget->window() == window) widget->setFocus(Qt::OtherFocusReason);
}

#include "phone_box.moc"
