// Tests of the chooser window without its modal loop: keys (arrows, Enter, Escape, F1, F2,
// Backspace, Left/Right), clicks and double clicks, the soft-key labels, the boxes it asks
// through the responder, and its size on the phone screen.
#include "tools/tgetfile/chooser_dialog.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>

#include "app/file_chooser_request.h"
#include "tests/tools/tgetfile/chooser_test_device.h"
#include "tools/tgetfile/chooser_texts.h"

namespace {

// Converts a chooser text to a QString for comparison with widget texts.
QString Q(TextView text) { return QString::fromStdU16String(Text(text)); }

// The fixture puts an exe, a dll and a subfolder in Windows and an existing zip in Storage. Each
// box the chooser would show is recorded in boxes_; questions are answered from answer_yes_, and
// plain notices get false.
class ChooserDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    device_.File("Windows/calc.exe");
    device_.File("Windows/tools.dll");
    device_.Folder("Windows/Fonts");
    device_.File("Storage/old.zip");
    // Returns true only for a question, and only while answer_yes_ is set.
    SetChooserBoxResponder([this](const Text& text, bool question) {
      boxes_.push_back(text);
      return question && answer_yes_;
    });
  }
  // Clearing the responder keeps later tests from calling into this destroyed fixture.
  void TearDown() override { SetChooserBoxResponder(nullptr); }

  // Open mode with exe and dll filters and read-only hidden, starting at the given folder.
  static ChooserSetup Open(Text folder) {
    ChooserSetup setup;
    setup.mode = kChooserOpen;
    setup.initial_dir = std::move(folder);
    setup.filters = {{u"EXE 文件 (*.exe)   ", u"*.exe"}, {u"DLL 文件 (*.dll)   ", u"*.dll"}};
    setup.flags = kChooserHideReadOnly;
    return setup;
  }
  // Save mode with a prefilled name, one zip filter and default extension zip.
  static ChooserSetup Save() {
    ChooserSetup setup;
    setup.mode = kChooserSave;
    setup.initial_dir = u"\\Storage\\";
    setup.file = u"UPX_532007_1";
    setup.filters = {{u"ZIP 压缩文件 (*.zip)   ", u"*.zip"}};
    setup.flags = 0x806;
    setup.default_ext = u"zip";
    return setup;
  }
  // The list's row texts from top to bottom, with ".." included when it is shown.
  static QStringList Rows(const ChooserDialog& dialog) {
    QStringList rows;
    for (int i = 0; i < dialog.List()->count(); ++i) rows << dialog.List()->item(i)->text();
    return rows;
  }

  ChooserTestDevice device_;
  std::vector<Text> boxes_;
  bool answer_yes_ = false;
};

TEST_F(ChooserDialogTest, OpenModeWithTheKeyboardAlone) {
  ChooserModel model(Open(u"\\Windows\\"));
  // The title passed in carries trailing blanks, and they are trimmed for the window title.
  ChooserDialog dialog(model, u"选择可执行文件               ", {}, nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("选择可执行文件"));
  EXPECT_EQ(dialog.FolderLabel()->text(), QStringLiteral("\\Windows\\"));
  EXPECT_EQ(Rows(dialog), (QStringList{"..", "Fonts", "calc.exe"}));
  // Open mode has no name field at all.
  EXPECT_EQ(dialog.NameField(), nullptr);
  // On ".." the left key reads Open; it changes to Select once a file is current.
  EXPECT_EQ(dialog.LeftKey()->text(), Q(kTextOpen));
  EXPECT_EQ(dialog.RightKey()->text(), Q(kTextCancel));

  QTest::keyClick(dialog.List(), Qt::Key_Right);  // the next filter
  EXPECT_EQ(dialog.FilterBox()->currentText(), QStringLiteral("DLL 文件 (*.dll)"));
  EXPECT_EQ(Rows(dialog), (QStringList{"..", "Fonts", "tools.dll"}));
  QTest::keyClick(dialog.List(), Qt::Key_Left);
  EXPECT_EQ(Rows(dialog), (QStringList{"..", "Fonts", "calc.exe"}));

  // Down moves from ".." onto Fonts.
  QTest::keyClick(dialog.List(), Qt::Key_Down);
  QTest::keyClick(dialog.List(), Qt::Key_Return);  // into Fonts
  EXPECT_EQ(model.Folder(), u"\\Windows\\Fonts\\");
  QTest::keyClick(dialog.List(), Qt::Key_Backspace);  // back up, onto the folder just left
  EXPECT_EQ(model.Folder(), u"\\Windows\\");
  EXPECT_EQ(dialog.List()->currentItem()->text(), QStringLiteral("Fonts"));

  // From Fonts, Down reaches calc.exe, the only file under the exe filter.
  QTest::keyClick(dialog.List(), Qt::Key_Down);
  EXPECT_EQ(dialog.LeftKey()->text(), Q(kTextSelect));
  // F1 acts as the left soft key.
  QTest::keyClick(dialog.List(), Qt::Key_F1);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.ChosenPath(), u"\\Windows\\calc.exe");
  // A choice that needs no question raises no box.
  EXPECT_TRUE(boxes_.empty());
}

// Each way of cancelling acts on a fresh save dialog. The result starts at -1, so Rejected can
// only come from the press itself.
TEST_F(ChooserDialogTest, EscapeF2AndTheRightKeyCancel) {
  struct Row {
    const char* name;
    std::function<void(ChooserDialog&)> press;
  };
  const Row rows[] = {
      {"Escape", [](ChooserDialog& d) { QTest::keyClick(d.List(), Qt::Key_Escape); }},
      {"F2", [](ChooserDialog& d) { QTest::keyClick(d.List(), Qt::Key_F2); }},
      {"F2 in the name field",
       [](ChooserDialog& d) { QTest::keyClick(d.NameField(), Qt::Key_F2); }},
      {"click", [](ChooserDialog& d) { QTest::mouseClick(d.RightKey(), Qt::LeftButton); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ChooserModel model(Save());
    ChooserDialog dialog(model, u"", {}, nullptr);
    dialog.setResult(-1);
    row.press(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(dialog.ChosenPath(), u"");
  }
}

// At the device root the list holds Storage and Windows with no ".." entry.
TEST_F(ChooserDialogTest, MouseDoubleClickOpensAndTheLeftKeyConfirms) {
  ChooserModel model(Open(u"\\"));
  ChooserDialog dialog(model, u"", {}, nullptr);
  EXPECT_EQ(dialog.windowTitle(), Q(kTextOpenTitle));
  // The dialog is shown so the list items have geometry for the clicks.
  dialog.show();
  ASSERT_EQ(Rows(dialog), (QStringList{"Storage", "Windows"}));
  QListWidget* list = dialog.List();
  QRect windows = list->visualItemRect(list->item(1));
  // A real double click: a click, then the second press that the system reports as double.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, windows.center());
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, windows.center());
  // The clicks that follow rely on being inside Windows, where row 2 is calc.exe after ".." and
  // Fonts.
  ASSERT_EQ(model.Folder(), u"\\Windows\\");
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualItemRect(list->item(2)).center());
  EXPECT_EQ(list->currentItem()->text(), QStringLiteral("calc.exe"));
  // A click on the left key confirms the current file.
  QTest::mouseClick(dialog.LeftKey(), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.ChosenPath(), u"\\Windows\\calc.exe");
}

// Return in the name field confirms the prefilled name, and save mode adds the default extension
// to it.
TEST_F(ChooserDialogTest, SaveModeAddsTheExtension) {
  ChooserModel model(Save());
  ChooserDialog dialog(model, u"保存备份文件          ", {}, nullptr);
  ASSERT_NE(dialog.NameField(), nullptr);
  EXPECT_EQ(dialog.NameField()->text(), QStringLiteral("UPX_532007_1"));
  EXPECT_EQ(dialog.LeftKey()->text(), Q(kTextSave));
  QTest::keyClick(dialog.NameField(), Qt::Key_Return);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.ChosenPath(), u"\\Storage\\UPX_532007_1.zip");
}

TEST_F(ChooserDialogTest, OverwriteQuestionYesAndNo) {
  // Run once declining the question and once accepting it, each time with a fresh model and
  // dialog.
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    boxes_.clear();
    answer_yes_ = yes;
    ChooserModel model(Save());
    ChooserDialog dialog(model, u"", {}, nullptr);
    dialog.setResult(-1);
    // Up from the name field reaches the list; moving onto the file there names it.
    QTest::keyClick(dialog.NameField(), Qt::Key_Up);
    EXPECT_EQ(dialog.LeftKey()->text(), Q(kTextOpen));  // on ".."
    // In Storage, old.zip is the only entry after "..".
    QTest::keyClick(dialog.List(), Qt::Key_Down);
    ASSERT_EQ(dialog.List()->currentItem()->text(), QStringLiteral("old.zip"));
    EXPECT_EQ(dialog.NameField()->text(), QStringLiteral("old.zip"));
    // Confirming an existing name asks exactly one question. Declining leaves the dialog open with
    // no result and no path.
    QTest::keyClick(dialog.List(), Qt::Key_F1);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0], u"old.zip 已存在。\n要替换它吗?");
    EXPECT_EQ(dialog.result(), yes ? QDialog::Accepted : -1);
    EXPECT_EQ(dialog.ChosenPath(), yes ? u"\\Storage\\old.zip" : u"");
  }
}

// Each refused name shows exactly one box with the matching text. The dialog stays open and the
// folder stays \Storage\, even for the name that climbs above the root.
TEST_F(ChooserDialogTest, RefusalsAreToldAndTheChooserStays) {
  struct Row {
    QString typed;
    const char16_t* told;
  };
  const Row rows[] = {
      {"nosuch\\a", kTextFolderMissing},
      {"a:b", kTextInvalidName},
      {"..\\..\\a", kTextInvalidName},
      {QString(300, 'x'), kTextPathTooLong},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.typed.toStdString());
    boxes_.clear();
    ChooserModel model(Save());
    ChooserDialog dialog(model, u"", {}, nullptr);
    dialog.setResult(-1);
    // The text is set directly and then confirmed with F1.
    dialog.NameField()->setText(row.typed);
    QTest::keyClick(dialog.NameField(), Qt::Key_F1);
    EXPECT_EQ(boxes_, std::vector<Text>{row.told});
    EXPECT_EQ(dialog.result(), -1);
    EXPECT_EQ(model.Folder(), u"\\Storage\\");
  }
}

// Without a size the dialog is 176 by 220; a size passed in replaces it.
TEST_F(ChooserDialogTest, FillsThePhoneScreen) {
  ChooserModel model(Open(u"\\"));
  ChooserDialog small(model, u"", {}, nullptr);
  EXPECT_EQ(small.size(), QSize(176, 220));
  ChooserDialog large(model, u"", {240, 320}, nullptr);
  EXPECT_EQ(large.size(), QSize(240, 320));
}

// Over an owner, the chooser and its boxes are drawn on the owner's phone screen, covering all of
// it, at every screen size; when it closes the owner's keyboard focus is back.
TEST_F(ChooserDialogTest, DrawnOnItsOwnersScreen) {
  // Without a responder the real box is shown, and the timer below finds it by its object name.
  SetChooserBoxResponder(nullptr);  // the real overwrite question
  for (const QSize size : {QSize(176, 220), QSize(240, 320)}) {
    SCOPED_TRACE(size.width());
    QWidget screen;
    // The owner screen is set away from the origin, and the dialog must still cover exactly its
    // rect.
    screen.setGeometry(40, 30, size.width(), size.height());
    QWidget client(&screen);
    client.setFocusPolicy(Qt::StrongFocus);
    screen.show();
    QApplication::processEvents();  // shown and active
    client.setFocus();
    ChooserModel model(Save());
    // With client as owner, the dialog becomes a child of client's screen instead of a window of
    // its own, and focus moves into its name field.
    ChooserDialog dialog(model, u"", {}, &client);
    dialog.show();
    EXPECT_FALSE(dialog.isWindow());
    EXPECT_EQ(dialog.parentWidget(), &screen);
    EXPECT_EQ(dialog.geometry(), screen.rect());
    EXPECT_EQ(QApplication::focusWidget(), dialog.NameField());

    QRect box;
    bool answered = false;
    // The question box runs its own loop inside the F1 handling below. This timer fires inside
    // that loop, records the visible box's geometry and presses Escape to answer no.
    QTimer::singleShot(0, [&] {
      for (QWidget* w : screen.findChildren<QWidget*>(QStringLiteral("phone_box")))
        if (w->isVisible()) box = w->geometry();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);  // No
      answered = true;
    });
    dialog.NameField()->setText(QStringLiteral("old.zip"));
    // F1 returns only after the box has been answered.
    QTest::keyClick(dialog.NameField(), Qt::Key_F1);
    EXPECT_TRUE(answered);
    EXPECT_EQ(box, screen.rect());
    EXPECT_TRUE(dialog.ChosenPath().empty());
    EXPECT_EQ(QApplication::focusWidget(), dialog.NameField());
    // Rejecting hands focus back to the widget that had it before the chooser opened.
    dialog.reject();
    EXPECT_EQ(QApplication::focusWidget(), &client);
  }
}

// A screen reader names the chooser by its title, whether it is a window of its own or drawn
// on its owner's screen, in both modes; the title's trailing blanks are not read.
TEST_F(ChooserDialogTest, NamedByItsTitleForAScreenReader) {
  // A shown owner screen for the rows that draw the chooser on it.
  QWidget screen;
  screen.resize(176, 220);
  screen.show();
  QApplication::processEvents();
  const struct {
    const char* name;
    bool save;
    Text title;
    QWidget* owner;
    QString expected;
  } rows[] = {
      {"open, own window", false, u"选择可执行文件    ", nullptr, QStringLiteral("选择可执行文件")},
      {"open, on the screen", false, u"选择可执行文件    ", &screen, QStringLiteral("选择可执行文件")},
      {"open, mode's title", false, u"", &screen, Q(kTextOpenTitle)},
      {"save, on the screen", true, u"保存备份", &screen, QStringLiteral("保存备份")},
      {"save, mode's title", true, u"", &screen, Q(kTextSaveTitle)},
      {"save, own window", true, u"", nullptr, Q(kTextSaveTitle)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ChooserModel model(row.save ? Save() : Open(u"\\Windows\\"));
    ChooserDialog dialog(model, row.title, {}, row.owner);
    // A null owner gives a separate window; any owner puts the chooser on its screen.
    EXPECT_EQ(dialog.isWindow(), row.owner == nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&dialog);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::Dialog);
    // Trailing blanks are dropped from the name, and an empty title falls back to the mode's own
    // title.
    EXPECT_EQ(iface->text(QAccessible::Name), row.expected);
  }
}

}  // namespace
