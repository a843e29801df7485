// The chooser's Qt window over its model.
#include "tools/tgetfile/chooser_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/ui/phone_box.h"
#include "tools/tgetfile/chooser_texts.h"

namespace {

ChooserBoxResponder& BoxResponder() {
  static ChooserBoxResponder responder;
  return responder;
}

QString Q(TextView text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}
Text T(const QString& text) { return text.toStdU16String(); }

// Pixel sizes for the 176 x 220 screen, the same as the program's own window; a larger screen
// keeps them and shows more rows.
constexpr int kFontPixels = 12;
constexpr int kBarHeight = 18;
constexpr int kRowHeight = 20;

const char kStyle[] = R"(
  QLabel#folder { background: #dfe6f2; color: #1f3f7a; padding: 0 3px; }
  QListWidget { border: none; }
  QListWidget::item:selected { background: #2f6ccf; color: white; }
)";

Text RefusalText(ChooserRefusal refusal) {
  switch (refusal) {
    case ChooserRefusal::InvalidName:
      return kTextInvalidName;
    case ChooserRefusal::PathTooLong:
      return kTextPathTooLong;
    case ChooserRefusal::FolderMissing:
      return kTextFolderMissing;
    case ChooserRefusal::Unreachable:
    case ChooserRefusal::None:
      break;
  }
  return kTextUnreachable;
}

// The chooser's questions and notices are the phone's boxes, over the same screen.
bool ShowBox(QWidget* parent, const Text& text, bool question) {
  if (BoxResponder()) return BoxResponder()(text, question);
  PhoneBoxContent content;
  content.caption = parent->windowTitle();
  content.text = Q(text);
  content.icon = question ? PhoneBoxIcon::Question : PhoneBoxIcon::Information;
  content.left_key = question ? QStringLiteral("是") : QStringLiteral("确定");
  if (question) {
    // Replacing a file is never the answer a stray key gives.
    content.right_key = QStringLiteral("否");
    content.enter = PhoneBoxAnswer::Right;
    content.escape = PhoneBoxAnswer::Right;
  }
  content.screen = parent->size();
  return ShowPhoneBox(parent, content) == PhoneBoxAnswer::Left && question;
}

QWidget* Row(const char16_t* label, QWidget* field) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(3, 1, 3, 1);
  layout->setSpacing(3);
  auto* name = new QLabel(Q(label));
  // The label names the field for a screen reader, as a dialog's labels do.
  name->setBuddy(field);
  layout->addWidget(name);
  layout->addWidget(field, 1);
  row->setFixedHeight(kRowHeight);
  return row;
}

}  // namespace

void SetChooserBoxResponder(ChooserBoxResponder responder) {
  BoxResponder() = std::move(responder);
}

ChooserDialog::ChooserDialog(ChooserModel& model, const Text& title, ScreenSize screen,
                             QWidget* owner)
    : QDialog(owner ? owner->window() : nullptr), model_(model) {
  if (owner != nullptr && owner->window()->isVisible()) {
    // Drawn on the owner's phone screen, over all of it, rather than as a window of its own that
    // a window manager may put anywhere and whose image may outlive it. (An owner that is not
    // on the screen gets the chooser as a window of its own, so it can be seen at all.)
    setWindowFlags(Qt::Widget);
    had_focus_ = owner->window()->focusWidget();
    screen = {owner->window()->width(), owner->window()->height()};
  }
  QString caption = Q(title).trimmed();
  if (caption.isEmpty()) caption = Q(model_.IsSave() ? kTextSaveTitle : kTextOpenTitle);
  setWindowTitle(caption);
  // Drawn on the owner's screen it is no window, and Qt names only windows by their titles.
  setAccessibleName(caption);
  setFixedSize(screen.width, screen.height);
  setAutoFillBackground(true);
  QFont small(QStringLiteral("WenQuanYi Zen Hei"));
  small.setPixelSize(kFontPixels);
  setFont(small);
  setStyleSheet(QString::fromLatin1(kStyle));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* caption_bar = new QLabel(caption);
  caption_bar->setStyleSheet(QString::fromLatin1(kPhoneCaptionStyle));
  caption_bar->setFixedHeight(kBarHeight);
  layout->addWidget(caption_bar);

  folder_label_ = new QLabel;
  folder_label_->setObjectName(QStringLiteral("folder"));
  folder_label_->setFixedHeight(kBarHeight - 2);
  layout->addWidget(folder_label_);

  list_ = new QListWidget;
  list_->setIconSize(QSize(kFontPixels, kFontPixels));
  list_->setUniformItemSizes(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);
  layout->addWidget(list_, 1);
  connect(list_, &QListWidget::doubleClicked, this, [this] {
    name_active_ = false;
    ActivateCurrent();
  });
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (name_ != nullptr && row >= 0 && row < static_cast<int>(model_.Entries().size()) &&
        model_.Entries()[row].kind == EntryKind::File) {
      name_->setText(Q(model_.Entries()[row].name));
    }
    UpdateLeftKey();
  });

  if (model_.IsSave()) {
    name_ = new QLineEdit(Q(model_.InitialName()));
    name_->installEventFilter(this);
    layout->addWidget(Row(kTextName, name_));
  }

  filter_box_ = new QComboBox;
  for (const FileFilter& filter : model_.Filters())
    filter_box_->addItem(Q(filter.description).trimmed());
  filter_box_->setCurrentIndex(static_cast<int>(model_.FilterIndex()));
  filter_box_->installEventFilter(this);
  QWidget* filter_row = Row(kTextFileType, filter_box_);
  filter_row->setVisible(!model_.Filters().empty());
  layout->addWidget(filter_row);
  connect(filter_box_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index < 0 || static_cast<std::size_t>(index) == model_.FilterIndex()) return;
    QListWidgetItem* current = list_->currentItem();
    Text keep = current != nullptr ? T(current->text()) : Text();
    model_.SelectFilter(static_cast<std::size_t>(index));
    Relist(keep);
  });

  layout->addWidget(BuildSoftKeyBar());

  if (!isWindow()) move(0, 0);
  Relist(model_.InitialName());
  name_active_ = name_ != nullptr;
  if (name_active_) name_->selectAll();
  TakeFocus();
  UpdateLeftKey();
}

void ChooserDialog::TakeFocus() {
  if (name_active_) name_->setFocus();
  else list_->setFocus();
}

void ChooserDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  raise();
  activateWindow();
  TakeFocus();
}

void ChooserDialog::done(int result) {
  QDialog::done(result);
  if (isWindow()) return;
  // The owner's screen shows again at once, before the caller goes on (perhaps to a long run
  // that paints nothing else), and its keys work again.
  window()->repaint();
  ReturnFocus(window(), had_focus_);
}

// Tab moves among the chooser's own fields, never to the screen it covers.
bool ChooserDialog::focusNextPrevChild(bool next) {
  QWidget* widget = focusWidget() ? focusWidget() : this;
  for (int n = 0; n < 64; ++n) {
    widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain();
    if (widget != this && isAncestorOf(widget) && widget->isVisible() && widget->isEnabled() &&
        (widget->focusPolicy() & Qt::TabFocus)) {
      widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return true;
}

QWidget* ChooserDialog::BuildSoftKeyBar() {
  auto* bar = new QWidget;
  bar->setAttribute(Qt::WA_StyledBackground);
  bar->setStyleSheet(QString::fromLatin1(kPhoneSoftKeyBarStyle));
  bar->setFixedHeight(kBarHeight);
  auto* layout = new QHBoxLayout(bar);
  layout->setContentsMargins(0, 0, 0, 0);
  left_key_ = new QPushButton;
  right_key_ = new QPushButton(Q(kTextCancel));
  for (QPushButton* key : {left_key_, right_key_}) {
    key->setFocusPolicy(Qt::NoFocus);
    key->setAutoDefault(false);
    key->setFixedHeight(kBarHeight);
    key->setStyleSheet(QString::fromLatin1(kPhoneSoftKeyStyle));
  }
  layout->addWidget(left_key_);
  layout->addStretch(1);
  layout->addWidget(right_key_);
  connect(left_key_, &QPushButton::clicked, this, &ChooserDialog::PressLeftKey);
  connect(right_key_, &QPushButton::clicked, this, &ChooserDialog::PressRightKey);
  return bar;
}

void ChooserDialog::PressLeftKey() {
  if (name_active_ && name_ != nullptr) {
    ConfirmName();
  } else {
    ActivateCurrent();
  }
}

void ChooserDialog::PressRightKey() { reject(); }

bool ChooserDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::MouseButtonPress) {
    if (watched == list_ || watched == list_->viewport() || watched == name_) {
      name_active_ = watched == name_;
      UpdateLeftKey();
    }
  } else if (event->type() == QEvent::KeyPress) {
    return HandleKey(watched, static_cast<QKeyEvent*>(event)->key());
  }
  return QDialog::eventFilter(watched, event);
}

void ChooserDialog::keyPressEvent(QKeyEvent* event) {
  if (!HandleKey(this, event->key())) QDialog::keyPressEvent(event);
}

// Keys the chooser gives a meaning of its own, wherever the focus is; true when taken.
bool ChooserDialog::HandleKey(QObject* watched, int key) {
  if (watched == list_ || watched == name_) {
    name_active_ = watched == name_;
  }
  switch (key) {
    case Qt::Key_Escape:
    case Qt::Key_F2:
      PressRightKey();
      return true;
    case Qt::Key_F1:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      PressLeftKey();
      return true;
    default:
      break;
  }
  if (watched == list_) {
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
      StepFilter(key == Qt::Key_Left ? -1 : 1);
      return true;
    }
    if (key == Qt::Key_Backspace && !model_.Entries().empty() &&
        model_.Entries().front().kind == EntryKind::Parent) {
      Handle(model_.Activate(0));
      return true;
    }
    if (key == Qt::Key_Down && name_ != nullptr && list_->currentRow() == list_->count() - 1) {
      name_->setFocus();
      name_active_ = true;
      UpdateLeftKey();
      return true;
    }
  } else if (watched == name_ && (key == Qt::Key_Up || key == Qt::Key_Down)) {
    list_->setFocus();
    name_active_ = false;
    UpdateLeftKey();
    return true;
  }
  return false;
}

void ChooserDialog::ActivateCurrent() {
  int row = list_->currentRow();
  if (row < 0 || row >= static_cast<int>(model_.Entries().size())) return;
  const ChooserEntry entry = model_.Entries()[row];
  if (name_ != nullptr && entry.kind == EntryKind::File) name_->setText(Q(entry.name));
  Handle(model_.Activate(static_cast<std::size_t>(row)));
}

void ChooserDialog::ConfirmName() { Handle(model_.Confirm(T(name_->text()))); }

void ChooserDialog::Handle(const ChooserOutcome& outcome) {
  switch (outcome.step) {
    case ChooserStep::Stay:
      return;
    case ChooserStep::Entered: {
      const Text& came_from = shown_folder_;
      Text select;
      // Going up puts the cursor on the folder just left.
      if (came_from.size() > outcome.path.size() && came_from.starts_with(outcome.path)) {
        select = came_from.substr(outcome.path.size());
        select = select.substr(0, select.find(u'\\'));
      }
      Relist(select);
      return;
    }
    case ChooserStep::AskOverwrite: {
      Text file_name = outcome.path.substr(outcome.path.rfind(u'\\') + 1);
      Text question = T(Q(kTextReplace).arg(Q(file_name)));
      if (!ShowBox(this, question, true)) return;
      [[fallthrough]];
    }
    case ChooserStep::Chosen:
      chosen_ = outcome.path;
      accept();
      return;
    case ChooserStep::Refused:
      ShowBox(this, RefusalText(outcome.refusal), false);
      Relist(list_->currentItem() != nullptr ? T(list_->currentItem()->text()) : Text());
      return;
  }
}

void ChooserDialog::Relist(const Text& select) {
  shown_folder_ = model_.Folder();
  QFontMetrics metrics(folder_label_->font());
  folder_label_->setText(metrics.elidedText(Q(model_.Folder()), Qt::ElideLeft, width() - 6));
  // The folder, whole, describes the chooser: a screen reader says it with the chooser's title as
  // it opens and as the user enters another folder, where the eye reads the bar above the list.
  setAccessibleDescription(Q(model_.Folder()));
  QSignalBlocker quiet(list_);
  list_->clear();
  int selected = 0;
  for (const ChooserEntry& entry : model_.Entries()) {
    QStyle::StandardPixmap icon = entry.kind == EntryKind::Parent   ? QStyle::SP_FileDialogToParent
                                  : entry.kind == EntryKind::Folder ? QStyle::SP_DirIcon
                                                                    : QStyle::SP_FileIcon;
    if (entry.name == select) selected = list_->count();
    list_->addItem(new QListWidgetItem(style()->standardIcon(icon), Q(entry.name)));
  }
  if (list_->count() > 0) list_->setCurrentRow(selected);
  UpdateLeftKey();
}

void ChooserDialog::StepFilter(int step) {
  int count = filter_box_->count();
  if (count < 2) return;
  filter_box_->setCurrentIndex((filter_box_->currentIndex() + step + count) % count);
}

void ChooserDialog::UpdateLeftKey() {
  const char16_t* label = model_.IsSave() ? kTextSave : kTextSelect;
  int row = list_->currentRow();
  if (!name_active_ && row >= 0 && row < static_cast<int>(model_.Entries().size()) &&
      model_.Entries()[row].kind != EntryKind::File) {
    label = kTextOpen;
  }
  left_key_->setText(Q(label));
}
