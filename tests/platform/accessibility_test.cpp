// What a screen reader meets on the phone screen, read through Qt's accessibility API: popups as
// menus (items, separators, the highlight, the marks of the options, nested popups) and boxes as
// alerts (caption, text, answers), with the events a reader speaks from, and what pointing at the
// screen finds under popups, boxes and the chooser.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <dlfcn.h>

#include "app/file_chooser_request.h"
#include "platform/ui/phone_popup_accessible.h"
#include "res/ids.h"
#include "tests/platform/phone_screen_fixture.h"
#include "tools/tgetfile/chooser_dialog.h"

namespace {

// An event as the reader got it: what it was about, read the moment it came.
struct Heard {
  QAccessible::Event type;
  QObject* object;
  QAccessible::Role role;
  QString name;
  QAccessible::State state;
};

std::vector<Heard>& Events() {
  static std::vector<Heard> events;
  return events;
}

void Record(QAccessibleEvent* event) {
  QAccessibleInterface* iface = event->accessibleInterface();
  Events().push_back({event->type(), event->object(), iface ? iface->role() : QAccessible::NoRole,
                      iface ? iface->text(QAccessible::Name) : QString(),
                      iface ? iface->state() : QAccessible::State()});
}

std::vector<Heard> Of(QAccessible::Event type) {
  std::vector<Heard> found;
  for (const Heard& heard : Events())
    if (heard.type == type) found.push_back(heard);
  return found;
}

// Qt sends accessibility events only while its platform says a screen reader listens; offscreen
// nothing ever does, so the tests say so for it, as Qt's own accessibility tests do.
void ReaderListens(bool listens) {
  QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(listens);
}

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// A row of a popup as the reader meets it.
struct ItemRow {
  const char* name;
  QAccessible::Role role;
  bool checkable, checked, has_popup;
};

void ExpectItems(QAccessibleInterface* menu, const std::vector<ItemRow>& rows) {
  ASSERT_EQ(menu->childCount(), static_cast<int>(rows.size()));
  for (int i = 0; i < menu->childCount(); ++i) {
    SCOPED_TRACE(testing::Message() << "item " << i << " " << rows[i].name);
    QAccessibleInterface* item = menu->child(i);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->role(), rows[i].role);
    EXPECT_EQ(item->text(QAccessible::Name), U(rows[i].name));
    EXPECT_EQ(item->state().checkable, rows[i].checkable);
    EXPECT_EQ(item->state().checked, rows[i].checked);
    EXPECT_EQ(item->state().hasPopup, rows[i].has_popup);
    EXPECT_EQ(menu->indexOfChild(item), i);
    EXPECT_EQ(item->parent(), menu);
    EXPECT_TRUE(menu->rect().contains(item->rect())) << "item lies outside its popup";
  }
}

constexpr auto kItem = QAccessible::MenuItem;
constexpr auto kSep = QAccessible::Separator;
const std::vector<ItemRow> kMenuRows = {{"开始", kItem, false, false, false},
                                        {"", kSep, false, false, false},
                                        {"选项", kItem, false, false, true},
                                        {"", kSep, false, false, false},
                                        {"关于", kItem, false, false, false}};

class AccessibilityTest : public PhoneScreenTest {
 protected:
  void SetUp() override {
    PhoneScreenTest::SetUp();
    ReaderListens(true);
    previous_ = QAccessible::installUpdateHandler(Record);
    Events().clear();
  }
  void TearDown() override {
    QAccessible::installUpdateHandler(previous_);
    ReaderListens(false);
    Events().clear();
    PhoneScreenTest::TearDown();
  }

  static QAccessibleInterface* Of(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
  }
  // What a reader finds under a point of the screen (in its window's coordinates), going down
  // from the window as the accessibility bus does: the deepest object found there.
  QObject* Under(QPoint at) const {
    const QPoint global = Screen()->mapToGlobal(at);
    QObject* found = nullptr;
    for (QAccessibleInterface* iface = Of(Screen());
         (iface = iface->childAt(global.x(), global.y())) && iface->object();)
      found = iface->object();
    return found;
  }
  // Where `widget` lies, and its centre, in the screen window's coordinates.
  QRect Area(const QWidget* widget) const {
    return QRect(widget->mapTo(Screen(), QPoint()), widget->size());
  }
  QPoint On(const QWidget* widget) const { return Area(widget).center(); }
  // The item the reader was last told has the focus.
  static QString LastFocus() {
    const std::vector<Heard> focus = ::Of(QAccessible::Focus);
    return focus.empty() ? QString() : focus.back().name;
  }

  QAccessible::UpdateHandler previous_ = nullptr;
};

}  // namespace

TEST_F(AccessibilityTest, PopupIsAMenuOfItsItemsWithTheHighlightFocused) {
  PressSoftKey(dlg_->GetSafeHwnd(), true);
  ASSERT_NE(Popup(), nullptr);
  QAccessibleInterface* menu = Of(Popup());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->role(), QAccessible::PopupMenu);
  EXPECT_EQ(menu->text(QAccessible::Name), U("菜单"));
  ExpectItems(menu, kMenuRows);

  QAccessibleInterface* first = menu->child(0);
  EXPECT_TRUE(first->state().selected);
  EXPECT_TRUE(first->state().focused);
  EXPECT_EQ(menu->focusChild(), first);
  for (int i = 1; i < menu->childCount(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(menu->child(i)->state().selected);
    EXPECT_FALSE(menu->child(i)->state().focused);
  }
  const QPoint on_about = menu->child(4)->rect().center();
  EXPECT_EQ(menu->childAt(on_about.x(), on_about.y()), menu->child(4));

  // Opening told the reader: menu start, then the focus on the first item.
  ASSERT_EQ(::Of(QAccessible::PopupMenuStart).size(), 1u);
  EXPECT_EQ(::Of(QAccessible::PopupMenuStart)[0].object, Popup());
  EXPECT_EQ(LastFocus(), U("开始"));
  EXPECT_EQ(::Of(QAccessible::Focus).back().role, QAccessible::MenuItem);
  EXPECT_TRUE(::Of(QAccessible::Focus).back().state.focused);

  // The left popup is named for its own menu.
  PhonePopup* right = Popup();
  PressSoftKey(dlg_->GetSafeHwnd(), false);
  ProcessEvents();
  EXPECT_FALSE(::Of(QAccessible::PopupMenuEnd).empty());
  EXPECT_EQ(::Of(QAccessible::PopupMenuEnd).front().object, right);
  ASSERT_NE(Popup(), nullptr);
  EXPECT_EQ(Of(Popup())->text(QAccessible::Name), U("文件"));
  EXPECT_EQ(LastFocus(), U("全部清除"));
}

TEST_F(AccessibilityTest, FocusEventFollowsEveryHighlightMove) {
  PressSoftKey(dlg_->GetSafeHwnd(), true);
  PhonePopup* popup = Popup();
  ASSERT_NE(popup, nullptr);
  auto hover = [](PhonePopup* p, int index) {
    const QPoint at = p->ItemRect(index).center();
    QMouseEvent move(QEvent::MouseMove, at, p->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(p, &move);
  };
  const struct {
    const char* step;
    std::function<void()> act;
    const char* focus;  // the item the reader hears
  } steps[] = {
      {"down", [&] { Key(Qt::Key_Down); }, "选项"},
      {"down", [&] { Key(Qt::Key_Down); }, "关于"},
      {"down wraps", [&] { Key(Qt::Key_Down); }, "开始"},
      {"up wraps", [&] { Key(Qt::Key_Up); }, "关于"},
      {"mouse", [&] { hover(popup, 0); }, "开始"},
      {"right opens", [&] { hover(popup, 2); Key(Qt::Key_Right); }, "压缩 (最快)"},
      {"down in nested", [&] { Key(Qt::Key_Down); }, "压缩 (最高)"},
      {"mouse in nested", [&] { hover(popup->Nested(), 4); }, "压缩图标"},
      {"left closes", [&] { Key(Qt::Key_Left); }, "选项"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    Events().clear();
    step.act();
    ProcessEvents();
    ASSERT_FALSE(::Of(QAccessible::Focus).empty()) << "the move was silent";
    EXPECT_EQ(LastFocus(), U(step.focus));
    EXPECT_TRUE(::Of(QAccessible::Focus).back().state.focused);
    EXPECT_TRUE(::Of(QAccessible::Focus).back().state.selected);
  }
  // Moving onto the item already highlighted says nothing new.
  Events().clear();
  hover(popup, 2);
  EXPECT_TRUE(::Of(QAccessible::Focus).empty());

  Key(Qt::Key_Escape);
  ProcessEvents();
  EXPECT_EQ(Popup(), nullptr);
  ASSERT_EQ(::Of(QAccessible::PopupMenuEnd).size(), 1u);
}

TEST_F(AccessibilityTest, ClosingTheWholeChainFromANestedPopupSendsNoFocusToTheParent) {
  // Each way out of the nested 选项 popup that closes 菜单 as well. Only ← and Escape hand the
  // keys back to 菜单's item; any other way, the reader must not hear 选项 again on the way out.
  const struct {
    const char* way;
    std::function<void()> act;
  } ways[] = {
      {"Enter chooses an option", [&] { Key(Qt::Key_Return); }},
      {"the other soft key", [&] { PressSoftKey(dlg_->GetSafeHwnd(), false); }},
      {"a press outside the popups",
       [&] {
         const QPoint at(2, 2);
         QWidget* under = Screen()->childAt(at);
         ASSERT_NE(under, nullptr);
         ASSERT_EQ(qobject_cast<PhonePopup*>(under), nullptr) << "the point is on a popup";
         QMouseEvent press(QEvent::MouseButtonPress, under->mapFrom(Screen(), at),
                           Screen()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                           Qt::NoModifier);
         QApplication::sendEvent(under, &press);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.way);
    ClosePopups();
    ProcessEvents();
    PressSoftKey(dlg_->GetSafeHwnd(), true);
    ASSERT_TRUE(OpenNestedPopup("选项"));
    const QObject* root = Popup();
    const QObject* nested = Popup()->Nested();
    Events().clear();
    way.act();
    ProcessEvents();
    ASSERT_GE(::Of(QAccessible::PopupMenuEnd).size(), 2u) << "the chain did not close";
    for (const Heard& heard : ::Of(QAccessible::Focus)) {
      EXPECT_NE(heard.object, root) << "focus on " << heard.name.toStdString();
      EXPECT_NE(heard.object, nested) << "focus on " << heard.name.toStdString();
    }
  }
  ClosePopups();
}

TEST_F(AccessibilityTest, NestedPopupIsAMenuWhoseCheckedStatesFollowTheOptions) {
  const std::vector<ItemRow> start = {{"压缩 (最快)", kItem, true, true, false},
                                      {"压缩 (最高)", kItem, true, false, false},
                                      {"解压缩", kItem, true, false, false},
                                      {"", kSep, false, false, false},
                                      {"压缩图标", kItem, true, true, false},
                                      {"", kSep, false, false, false},
                                      {"备份文件", kItem, true, true, false}};
  // Each choice, and the options as they must read after it.
  const struct {
    UINT command;
    std::vector<bool> checked;  // per row of `start`
  } choices[] = {
      {ID_CMD_DECOMPRESS, {false, false, true, false, true, false, true}},
      {ID_CMD_COMPRESS_ICONS, {false, false, true, false, false, false, true}},
      {ID_CMD_BACKUP, {false, false, true, false, false, false, false}},
      {ID_CMD_MAXIMUM, {false, true, false, false, false, false, false}},
      {ID_CMD_BACKUP, {false, true, false, false, false, false, true}},
  };
  std::vector<ItemRow> rows = start;
  for (std::size_t n = 0; n <= std::size(choices); ++n) {
    SCOPED_TRACE(testing::Message() << "after " << n << " choices");
    if (n > 0) {
      for (std::size_t i = 0; i < rows.size(); ++i) rows[i].checked = choices[n - 1].checked[i];
    }
    PressSoftKey(dlg_->GetSafeHwnd(), true);
    ASSERT_TRUE(OpenNestedPopup("选项"));
    QAccessibleInterface* menu = Of(Popup());
    QAccessibleInterface* nested = Of(Popup()->Nested());
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->role(), QAccessible::PopupMenu);
    EXPECT_EQ(nested->text(QAccessible::Name), U("选项"));
    ExpectItems(nested, rows);
    // The parent's item stays highlighted, but the keys are in the nested popup.
    QAccessibleInterface* options = menu->child(2);
    EXPECT_TRUE(options->state().selected);
    EXPECT_FALSE(options->state().focused);
    EXPECT_TRUE(options->state().hasPopup);
    EXPECT_TRUE(nested->child(0)->state().focused);
    EXPECT_EQ(menu->focusChild(), nullptr);
    if (n == std::size(choices)) break;
    ASSERT_TRUE(ChooseFromOpenPopup(choices[n].command));
    ProcessEvents();
    EXPECT_EQ(Popup(), nullptr);
  }
  ClosePopups();
}

TEST_F(AccessibilityTest, PressingAnItemActsAsEnter) {
  PressSoftKey(dlg_->GetSafeHwnd(), true);
  QAccessibleInterface* menu = Of(Popup());
  QAccessibleActionInterface* options = menu->child(2)->actionInterface();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
  EXPECT_EQ(menu->child(1)->actionInterface()->actionNames(), QStringList());  // a separator
  options->doAction(QAccessibleActionInterface::pressAction());
  ASSERT_NE(Popup()->Nested(), nullptr);
  QAccessibleInterface* maximum = Of(Popup()->Nested())->child(1);
  maximum->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ProcessEvents();
  EXPECT_EQ(Popup(), nullptr);
  EXPECT_EQ(GetMenuItemMark(OptionsMenu(), ID_CMD_MAXIMUM), MenuMark::Radio);

  // A reader may still hold an item of a popup that has closed: pressing it does nothing.
  PressSoftKey(dlg_->GetSafeHwnd(), true);
  QAccessibleInterface* about = Of(Popup())->child(4);
  Key(Qt::Key_Escape);  // closed; the popup goes once the events are processed
  int boxes = 0;
  OnEachBox([&](PhoneBox* box) {
    ++boxes;
    box->LeftKey()->click();
  });
  about->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  ProcessEvents();
  EXPECT_EQ(boxes, 0) << "the closed popup's 关于 opened the About box";
}

TEST_F(AccessibilityTest, BoxIsAnAlertWithItsTextAndAnswers) {
  const Text in_use = u"选择的文件可能在使用中.      ";  // trailing blanks, as stored
  Text long_text;
  for (int i = 0; i < 30; ++i) long_text += u"第 " + FromUtf8(std::to_string(i)) + u" 行的文字\n";
  const struct {
    const char* name;
    Text text;
    UINT style;
    std::vector<const char*> keys;
    int press;  // the key the reader presses
    int answer;
    int enter;  // the key whose answer Enter gives
  } cases[] = {
      {"ok", in_use, MB_OK, {"确定"}, 0, IDOK, 0},
      {"yes/no", u"继续吗?  ", MB_YESNO | MB_ICONQUESTION, {"是", "否"}, 1, IDNO, 0},
      {"yes/no, no on Enter", u"替换吗?", MB_YESNO | MB_DEFBUTTON2, {"是", "否"}, 0, IDYES, 1},
      {"long text that scrolls", long_text, MB_ICONINFORMATION, {"确定"}, 0, IDOK, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events().clear();
    bool scrolls = false;
    OnEachBox([&](PhoneBox* box) {
      scrolls = box->findChild<QScrollArea*>()->verticalScrollBar()->maximum() > 0;
      QAccessibleInterface* alert = Of(box);
      ASSERT_NE(alert, nullptr);
      EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
      EXPECT_EQ(alert->text(QAccessible::Name), U("Kivano"));
      ASSERT_EQ(alert->childCount(), 1 + static_cast<int>(c.keys.size()));
      QAccessibleInterface* text = alert->child(0);
      EXPECT_EQ(text->role(), QAccessible::StaticText);
      EXPECT_EQ(text->text(QAccessible::Name).toStdU16String(), c.text);
      // Once: a reader speaks the alert's description and its text children both.
      for (auto t : {QAccessible::Description, QAccessible::Value, QAccessible::Help})
        EXPECT_TRUE(alert->text(t).isEmpty()) << "the text is also the alert's text " << t;
      for (int i = 0; i < alert->childCount(); ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface* part = alert->child(i);
        EXPECT_EQ(part->parent(), alert);
        EXPECT_EQ(alert->indexOfChild(part), i);
        EXPECT_FALSE(part->state().invisible);
        // Pointing at a part finds it, even an answer laid over a long text's hidden lines.
        EXPECT_TRUE(alert->rect().contains(part->rect())) << "part lies outside its box";
        const QPoint at = i == 0 ? part->rect().topLeft() + QPoint(2, 2) : part->rect().center();
        EXPECT_EQ(alert->childAt(at.x(), at.y()), part);
        if (i == 0) continue;
        EXPECT_EQ(part->role(), QAccessible::PushButton);
        EXPECT_EQ(part->text(QAccessible::Name), U(c.keys[i - 1]));
        // As Qt's own boxes mark it: the answer Enter gives is the default one, and it has the
        // focus, so a reader names it as the box opens.
        EXPECT_EQ(part->state().defaultButton, i - 1 == c.enter);
        EXPECT_TRUE(part->state().focusable);
        EXPECT_EQ(part->state().focused, i - 1 == c.enter);
        ASSERT_NE(part->actionInterface(), nullptr);
        // Its soft key, as the accelerator of a key binding (mnemonic;path;accelerator).
        EXPECT_EQ(part->actionInterface()->keyBindingsForAction(QAccessibleActionInterface::pressAction()),
                  QStringList({QString(), QString(), i == 1 ? U("F1") : U("F2")}));
      }
      // Shown told the reader at once, and where the focus went: the default answer.
      ASSERT_EQ(::Of(QAccessible::Alert).size(), 1u);
      EXPECT_EQ(::Of(QAccessible::Alert)[0].object, box);
      EXPECT_EQ(::Of(QAccessible::Alert)[0].name, U("Kivano"));
      ASSERT_FALSE(::Of(QAccessible::Focus).empty());
      EXPECT_EQ(::Of(QAccessible::Focus).back().object, box->EnterKey());
      EXPECT_EQ(::Of(QAccessible::Focus).back().role, QAccessible::PushButton);
      EXPECT_EQ(::Of(QAccessible::Focus).back().name, U(c.keys[c.enter]));
      EXPECT_TRUE(::Of(QAccessible::Focus).back().state.focused);
      QAccessibleActionInterface* answer = alert->child(1 + c.press)->actionInterface();
      answer->doAction(QAccessibleActionInterface::pressAction());
    });
    EXPECT_EQ(AfxMessageBox(c.text, c.style), c.answer);
    EXPECT_EQ(scrolls, c.text == long_text);
  }
}

TEST_F(AccessibilityTest, BoxOfItsOwnIsAnAlertToo) {
  PhoneBoxContent content;
  content.caption = QStringLiteral("Kivano ");
  content.text = QStringLiteral("没有屏幕的提示.  ");
  content.left_key = U("确定");
  PhoneBox box(nullptr, content);
  ASSERT_TRUE(box.isWindow());
  QTimer::singleShot(0, &box, [&] {
    QAccessibleInterface* alert = Of(&box);
    EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
    EXPECT_EQ(alert->text(QAccessible::Name), U("Kivano"));
    EXPECT_EQ(alert->child(0)->text(QAccessible::Name), content.text);
    ASSERT_EQ(alert->childCount(), 2);  // the text and the one answer, never the hidden key
    EXPECT_EQ(alert->child(1)->text(QAccessible::Name), U("确定"));
    alert->child(1)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  });
  EXPECT_EQ(box.Exec(), PhoneBoxAnswer::Left);
  ASSERT_EQ(::Of(QAccessible::Alert).size(), 1u);
  EXPECT_EQ(::Of(QAccessible::Alert)[0].object, &box);
}

TEST_F(AccessibilityTest, MovingBetweenABoxsAnswersSpeaksEachAndEnterGivesTheFocusedOne) {
  const struct {
    const char* name;
    UINT style;
    std::vector<int> keys;
    std::vector<const char*> heard;  // the answers the reader is told take the focus, in order
    int answer;                      // what Enter then gives
  } cases[] = {
      {"opens on the default", MB_YESNO, {}, {"是"}, IDYES},
      {"opens on the second default", MB_YESNO | MB_DEFBUTTON2, {}, {"否"}, IDNO},
      {"right", MB_YESNO, {Qt::Key_Right}, {"是", "否"}, IDNO},
      {"right at the end wraps", MB_YESNO, {Qt::Key_Right, Qt::Key_Right}, {"是", "否", "是"}, IDYES},
      {"left", MB_YESNO | MB_DEFBUTTON2, {Qt::Key_Left}, {"否", "是"}, IDYES},
      {"tab and back", MB_YESNO, {Qt::Key_Tab, Qt::Key_Backtab}, {"是", "否", "是"}, IDYES},
      {"one answer stays", MB_OK, {Qt::Key_Right, Qt::Key_Tab}, {"确定"}, IDOK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Events().clear();
    OnEachBox([&](PhoneBox*) {
      for (int key : c.keys) Key(key);
      Key(Qt::Key_Return);
    });
    EXPECT_EQ(AfxMessageBox(u"继续吗?", c.style), c.answer);
    std::vector<std::string> heard, expected;
    for (const Heard& h : ::Of(QAccessible::Focus))
      if (h.role == QAccessible::PushButton) heard.push_back(h.name.toStdString());
    for (const char* name : c.heard) expected.push_back(name);
    EXPECT_EQ(heard, expected);
  }
}

TEST_F(AccessibilityTest, AddedRowBecomesCurrentForTheReaderWithoutChangingWhatShows) {
  // Many rows, so that the last added lies below the list's edge: it must not scroll into view.
  Tree()->setFocus();
  ProcessEvents();
  const int rows = 20;
  for (int n = 0; n < rows; ++n) {
    SCOPED_TRACE(n);
    Events().clear();
    const Text name = u"f" + FromUtf8(std::to_string(n)) + u".exe";
    ASSERT_EQ(dlg_->m_list.InsertItem(n, name), n);
    dlg_->m_list.SetItemText(n, 1, u"2.00 KB");
    ProcessEvents();
    ASSERT_NE(Tree()->currentItem(), nullptr);
    EXPECT_EQ(Tree()->indexOfTopLevelItem(Tree()->currentItem()), n);
    EXPECT_TRUE(Tree()->selectedItems().empty()) << "adding selected the row";
    // The reader was told: the new row's cell, focused, its sizes written by then.
    std::vector<Heard> focus = ::Of(QAccessible::Focus);
    ASSERT_FALSE(focus.empty());
    EXPECT_EQ(focus.back().name.toStdU16String(), name);
    EXPECT_TRUE(focus.back().state.focused);
  }
  EXPECT_EQ(Tree()->verticalScrollBar()->value(), 0) << "the list scrolled to the new row";
  // A current row the user did not move to draws nothing: the screen is as with none.
  Tree()->verticalScrollBar()->setValue(Tree()->verticalScrollBar()->maximum());
  const QImage with_current = Screen()->grab().toImage();
  const QModelIndex current = Tree()->currentIndex();
  Tree()->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
  EXPECT_TRUE(Screen()->grab().toImage() == with_current) << "the added row looks current";
  Tree()->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
  Tree()->verticalScrollBar()->setValue(0);
  // Up goes on from the last row added and is heard.
  Events().clear();
  Key(Qt::Key_Up);
  ASSERT_FALSE(::Of(QAccessible::Focus).empty());
  EXPECT_EQ(::Of(QAccessible::Focus).back().name, U("f18.exe"));
}

TEST_F(AccessibilityTest, ChooserNamesItsFieldsAndTheFolderItShows) {
  ChooserSetup setup;
  setup.mode = kChooserSave;
  setup.file = u"UPX_backup.zip";
  setup.filters = {{u"ZIP 压缩文件 (*.zip)   ", u"*.zip"}};
  device_->MakeFolder(u"\\Storage");
  ChooserModel model(setup);
  ChooserDialog chooser(model, u"保存备份文件", {}, Screen());
  chooser.show();
  ProcessEvents();
  // The name field is named by the label before it.
  EXPECT_EQ(Of(chooser.NameField())->text(QAccessible::Name), U("名称:"));
  // The folder it shows describes it, as it opens and once the user has entered another.
  QAccessibleInterface* dialog = Of(&chooser);
  EXPECT_EQ(dialog->text(QAccessible::Name), U("保存备份文件"));
  EXPECT_EQ(dialog->text(QAccessible::Description), U("\\"));
  chooser.List()->setFocus();
  ProcessEvents();
  ASSERT_GT(chooser.List()->count(), 0);
  const QString folder = chooser.List()->item(0)->text();
  Events().clear();
  Key(Qt::Key_Return);
  ProcessEvents();
  EXPECT_EQ(dialog->text(QAccessible::Description), U("\\") + folder + U("\\"));
  // And the reader is told where the keys are now: on a row of that list.
  ASSERT_FALSE(::Of(QAccessible::Focus).empty());
  EXPECT_EQ(::Of(QAccessible::Focus).back().object, chooser.List());
  EXPECT_EQ(::Of(QAccessible::Focus).back().role, QAccessible::ListItem);
  chooser.reject();
  ProcessEvents();
}

TEST_F(AccessibilityTest, BoxCodeUnloadedWithItsLibraryLeavesNothingBehindForTheReader) {
  // The chooser kit carries its own copy of the box code, and the program unloads the kit once
  // the chooser has closed. A box made by that copy must not leave its accessibility factory
  // behind: Qt would call it, gone, for the next object a reader meets.
  void* module = dlopen(PHONE_BOX_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto make_box = reinterpret_cast<void (*)()>(dlsym(module, "MakePhoneBox"));
  ASSERT_NE(make_box, nullptr) << dlerror();
  make_box();
  ASSERT_EQ(dlclose(module), 0) << dlerror();

  PressSoftKey(dlg_->GetSafeHwnd(), true);  // a popup: objects the reader has not met yet
  ASSERT_NE(Popup(), nullptr);
  QAccessibleInterface* menu = Of(Popup());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->role(), QAccessible::PopupMenu);
  PhoneBoxContent content;
  content.left_key = U("确定");
  PhoneBox box(nullptr, content);
  ASSERT_NE(Of(&box), nullptr);
  EXPECT_EQ(Of(&box)->role(), QAccessible::AlertMessage);
  ClosePopups();
}

TEST_F(AccessibilityTest, PointingAtTheScreenFindsWhatShowsThere) {
  // A point on the list, on the main screen's 文件 soft key and outside the screen.
  QWidget* list = Tree();
  const QPoint on_list = On(list);
  QWidget* file_key = nullptr;
  for (auto* key : Screen()->findChildren<QPushButton*>())
    if (key->text() == U("文件")) file_key = key;
  ASSERT_NE(file_key, nullptr);
  EXPECT_EQ(Under(on_list), list);
  EXPECT_EQ(Under(On(file_key)), file_key);
  EXPECT_EQ(Under(QPoint(-5, -5)), nullptr);

  // The 菜单 popup rises over the list on the right: its rows are read there, the list beside it.
  PressSoftKey(dlg_->GetSafeHwnd(), true);
  PhonePopup* menu = Popup();
  ASSERT_NE(menu, nullptr);
  const QPoint on_about = menu->pos() + menu->ItemRect(4).center();
  EXPECT_EQ(Under(on_about), menu->ItemObject(4));
  const QPoint beside(2, on_about.y());
  ASSERT_FALSE(menu->geometry().contains(beside));
  ASSERT_TRUE(Area(list).contains(beside));
  EXPECT_EQ(Under(beside), list);

  // The nested 选项 popup over 菜单, whose uncovered rows still read as its own.
  ASSERT_TRUE(OpenNestedPopup("选项"));
  PhonePopup* options = menu->Nested();
  const QPoint on_icons = options->pos() + options->ItemRect(4).center();
  EXPECT_EQ(Under(on_icons), options->ItemObject(4));
  const QPoint on_start = menu->pos() + QPoint(menu->width() - 3, menu->ItemRect(0).center().y());
  ASSERT_FALSE(options->geometry().contains(on_start));
  EXPECT_EQ(Under(on_start), menu->ItemObject(0));
  ClosePopups();
  ProcessEvents();
  EXPECT_EQ(Under(on_about), list) << "a closed popup is still read";

  // A box covers the whole screen: its answer lies where 文件 is, its text over the list.
  int boxes = 0;
  OnEachBox([&](PhoneBox* box) {
    ++boxes;
    EXPECT_TRUE(Area(file_key).contains(On(box->LeftKey())));
    EXPECT_EQ(Under(On(box->LeftKey())), box->LeftKey());
    const QPoint on_text = box->TextWidget()->mapTo(Screen(), QPoint(2, 2));
    EXPECT_EQ(Under(on_text), box->TextWidget());
    box->LeftKey()->click();
  });
  EXPECT_EQ(AfxMessageBox(u"继续吗?", MB_YESNO), IDYES);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(Under(On(file_key)), file_key) << "an answered box is still read";

  // The chooser on the same screen, and one of its boxes over it.
  ChooserSetup setup;
  setup.mode = kChooserOpen;
  ChooserModel model(setup);
  ChooserDialog chooser(model, u"选择可执行文件", {}, Screen());
  ASSERT_FALSE(chooser.isWindow());
  chooser.show();
  ProcessEvents();
  EXPECT_EQ(Under(On(chooser.List())), chooser.List());
  EXPECT_EQ(Under(On(chooser.LeftKey())), chooser.LeftKey());
  OnEachBox([&](PhoneBox* box) {
    ++boxes;
    EXPECT_TRUE(Area(chooser.LeftKey()).contains(On(box->LeftKey())));
    EXPECT_EQ(Under(On(box->LeftKey())), box->LeftKey());
    box->LeftKey()->click();
  });
  PhoneBoxContent content;
  content.text = U("找不到文件.");
  content.left_key = U("确定");
  ShowPhoneBox(&chooser, content);
  EXPECT_EQ(boxes, 2);
  chooser.reject();
  ProcessEvents();
  EXPECT_EQ(Under(on_list), list);
}
