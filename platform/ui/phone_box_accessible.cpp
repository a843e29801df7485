// How a phone box shows itself to a screen reader: an alert named by its caption, its text as a
// static text child (once: as Qt's own boxes, not also as the alert's description, which a reader
// would speak a second time), its answers as push buttons named by their labels, with their soft
// keys as accelerators and the focus on the one Enter gives.
// The caption bar, the scrolling area and the soft-key bar are only its look and stay out of
// the alert's children.
#include <QAccessibleWidget>
#include <QPushButton>

#include "platform/ui/phone_box.h"

namespace {

// The box a part belongs to. A qobject_cast, so that the chooser kit's copy of this code and the
// program's each answer only for their own boxes.
PhoneBox* BoxOf(QObject* part) {
  for (QObject* o = part; o; o = o->parent())
    if (auto* box = qobject_cast<PhoneBox*>(o)) return box;
  return nullptr;
}

// What the alert holds, in reading order: the text, then the answers that show.
QList<QWidget*> Parts(const PhoneBox* box) {
  QList<QWidget*> parts{box->TextWidget(), box->LeftKey()};
  if (!box->RightKey()->text().isEmpty()) parts.append(box->RightKey());
  return parts;
}

class BoxInterface : public QAccessibleWidget {
 public:
  explicit BoxInterface(PhoneBox* box) : QAccessibleWidget(box, QAccessible::AlertMessage) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return Box()->Caption();
    return QAccessibleWidget::text(t);
  }
  int childCount() const override { return static_cast<int>(Parts(Box()).size()); }
  QAccessibleInterface* child(int index) const override {
    const QList<QWidget*> parts = Parts(Box());
    if (index < 0 || index >= parts.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(parts[index]);
  }
  int indexOfChild(const QAccessibleInterface* child) const override {
    if (!child) return -1;
    return static_cast<int>(Parts(Box()).indexOf(qobject_cast<QWidget*>(child->object())));
  }
  QAccessibleInterface* childAt(int x, int y) const override {
    for (int i = 0; i < childCount(); ++i)
      if (QAccessibleInterface* part = child(i); part->rect().contains(x, y)) return part;
    return nullptr;
  }

 private:
  PhoneBox* Box() const { return static_cast<PhoneBox*>(widget()); }
};

// A part of the alert: its parent is the alert itself, not the bar or area it is laid out in.
class BoxPartInterface : public QAccessibleWidget {
 public:
  BoxPartInterface(QWidget* part, PhoneBox* box, QAccessible::Role role)
      : QAccessibleWidget(part, role), box_(box) {}

  QAccessibleInterface* parent() const override {
    return QAccessible::queryAccessibleInterface(box_);
  }
  int childCount() const override { return 0; }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

 protected:
  PhoneBox* box_;
};

// The text, exactly as the box holds it, blanks and all.
class BoxTextInterface : public BoxPartInterface {
 public:
  BoxTextInterface(QWidget* text, PhoneBox* box)
      : BoxPartInterface(text, box, QAccessible::StaticText) {}

  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? box_->Text() : BoxPartInterface::text(t);
  }
  // The text labels the answers: a reader then says it with the focused answer when asked where
  // the user is, and not again among the alert's other texts.
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override {
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> found;
    if (match & QAccessible::Labelled)
      for (QPushButton* key : {box_->LeftKey(), box_->RightKey()})
        if (!key->text().isEmpty())
          found.append({QAccessible::queryAccessibleInterface(key), QAccessible::Labelled});
    return found;
  }
  // Where it shows: a long text runs on, hidden, under the answers and past the box, and there
  // pointing must find the answers.
  QRect rect() const override {
    const QWidget* view = widget()->parentWidget();  // the scrolling area's viewport
    const QRect shown(view->mapToGlobal(QPoint(0, 0)), view->size());
    return BoxPartInterface::rect().intersected(shown);
  }
};

// An answer: named by its soft key, pressed as the key is.
class BoxKeyInterface : public BoxPartInterface {
 public:
  BoxKeyInterface(QPushButton* key, PhoneBox* box)
      : BoxPartInterface(key, box, QAccessible::PushButton) {}

  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name ? Key()->text() : BoxPartInterface::text(t);
  }
  // As Qt's own boxes mark it, so that a reader can tell what Enter answers.
  QAccessible::State state() const override {
    QAccessible::State s = BoxPartInterface::state();
    s.defaultButton = Key() == box_->EnterKey();
    return s;
  }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
      QAccessible::Relation match) const override {
    if (!(match & QAccessible::Label)) return {};
    return {{QAccessible::queryAccessibleInterface(box_->TextWidget()), QAccessible::Label}};
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) Key()->click();
  }
  // Mnemonic, key path and accelerator, as a screen reader reads a key binding: the soft key
  // answers from anywhere in the box, so it is the accelerator, said with the answer.
  QStringList keyBindingsForAction(const QString& name) const override {
    if (name != pressAction()) return {};
    return {QString(), QString(), Key() == box_->LeftKey() ? QStringLiteral("F1") : QStringLiteral("F2")};
  }

 private:
  QPushButton* Key() const { return static_cast<QPushButton*>(widget()); }
};

QAccessibleInterface* BoxFactory(const QString& class_name, QObject* object) {
  PhoneBox* box = nullptr;
  if (class_name == QLatin1String("PhoneBox")) {
    if ((box = qobject_cast<PhoneBox*>(object))) return new BoxInterface(box);
  } else if (class_name == QLatin1String("PhoneBoxText")) {
    if ((box = BoxOf(object))) return new BoxTextInterface(static_cast<QWidget*>(object), box);
  } else if (class_name == QLatin1String("PhoneBoxKey")) {
    if ((box = BoxOf(object))) return new BoxKeyInterface(static_cast<QPushButton*>(object), box);
  }
  return nullptr;
}

// The factory for as long as this copy of the code is loaded. The chooser kit carries a copy and
// the program unloads the kit after each use: left in Qt's list, the factory would be called,
// gone, for the next object a screen reader meets.
struct InstalledFactory {
  InstalledFactory() { QAccessible::installFactory(BoxFactory); }
  ~InstalledFactory() { QAccessible::removeFactory(BoxFactory); }
};

}  // namespace

void InstallPhoneBoxAccessibility() { static const InstalledFactory installed; }
