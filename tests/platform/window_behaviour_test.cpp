// The main window as the phone behaves: the screen painted again when a box closes right before
// a blocking run, cells showing as the run writes them, no row selected after a delete, the
// selection shown without the focus, the keyboard focus at start, and a close request during a
// run carried out once the run and its last box are over.
#include <QCloseEvent>
#include <QHeaderView>

#include "platform/clock.h"
#include "tests/platform/phone_screen_fixture.h"

namespace {

// A clock that calls the test back at the run's start (its one look at the calendar) and at its
// first sleep, and otherwise does not wait at all.
class CallbackClock : public ClockHook {
 public:
  std::function<void()> at_now, at_first_sleep;
  CallbackClock() { SetClockHook(this); }
  ~CallbackClock() override { SetClockHook(nullptr); }
  void Sleep(std::uint32_t) override {
    if (auto call = std::exchange(at_first_sleep, nullptr)) call();
  }
  std::int64_t Now() override {
    if (auto call = std::exchange(at_now, nullptr)) call();
    return 1173103509;
  }
};

class WindowBehaviourTest : public PhoneScreenTest {
 protected:
  // One listed file and a packer file that is there but cannot run: the run goes through all
  // its steps without waiting.
  void ListOneFile() {
    device_->Write(u"\\Program Files\\Kivano\\upx.exe", "not a program");
    device_->Write(u"\\Storage\\a.exe", "MZ");
    dlg_->m_list.InsertItem(0, u"a.exe");
    dlg_->m_list.SetItemText(0, 3, u"\\Storage\\");
    dlg_->OnBackupFiles();  // off: no chooser
    ProcessEvents();
  }
  void AddRows(int count) {
    for (int i = 0; i < count; ++i) dlg_->m_list.InsertItem(i, Text(u"f") + static_cast<char16_t>(u'0' + i) + u".exe");
    ProcessEvents();
  }
  // Rectangle of a cell in the screen window's coordinates.
  QRect CellRect(int row, int column) const {
    QRect r = Tree()->visualItemRect(Tree()->topLevelItem(row));
    r.setLeft(Tree()->header()->sectionViewportPosition(column));
    r.setWidth(Tree()->columnWidth(column));
    return r.translated(Tree()->viewport()->mapTo(Screen(), QPoint(0, 0)));
  }
};

}  // namespace

TEST_F(WindowBehaviourTest, ScreenIsCleanWhenARunStartsRightAfterABox) {
  ListOneFile();
  dlg_->OnMethod(32777);  // maximum: the question comes right before the run
  const QImage before = Shown();
  QImage at_start, after_cell;
  CallbackClock clock;
  clock.at_now = [&] { at_start = Shown(); };
  clock.at_first_sleep = [&] { after_cell = Shown(); };
  std::vector<Text> boxes;
  OnEachBox([&](PhoneBox* box) {
    boxes.push_back(box->Text().toStdU16String());
    Key(Qt::Key_F1);
  });
  ASSERT_TRUE(dlg_->SendCommand(32775));
  ASSERT_EQ(boxes.size(), 2u);  // the question, then the summary
  ASSERT_FALSE(at_start.isNull());
  ASSERT_FALSE(after_cell.isNull());
  // Nothing of the question is left: caption, column header and soft keys are the list's.
  const int width = before.width(), height = before.height();
  for (const QRect& band : {QRect(0, 0, width, 36), QRect(0, height - 18, width, 18)})
    EXPECT_EQ(at_start.copy(band), before.copy(band)) << band.y();
  EXPECT_EQ(at_start.copy(CellRect(0, 0)), before.copy(CellRect(0, 0)));
  // The size written before the packer starts shows while the run still blocks.
  EXPECT_EQ(dlg_->m_list.GetItemText(0, 1), u"2 Bytes");
  EXPECT_NE(after_cell.copy(CellRect(0, 1)), at_start.copy(CellRect(0, 1)));
}

TEST_F(WindowBehaviourTest, CloseRequestEndsTheProgramAfterTheRunAndItsLastBox) {
  ListOneFile();
  CallbackClock clock;
  // The window system's close request arrives while the run blocks; it is handled in the
  // summary box's loop.
  clock.at_first_sleep = [&] { QCoreApplication::postEvent(Screen(), new QCloseEvent()); };
  bool ended_under_box = true;
  Text summary;
  OnEachBox([&](PhoneBox* box) {
    ProcessEvents();  // the close request is handled while the box waits
    ended_under_box = dlg_->IsEnded();
    summary = box->Text().toStdU16String();
    Key(Qt::Key_F1);
  });
  PressSoftKey(dlg_->GetSafeHwnd(), true);
  ASSERT_TRUE(ChooseFromOpenPopup(32775));
  EXPECT_EQ(summary.rfind(u"总文件大小 (原始):", 0), 0u);
  EXPECT_FALSE(ended_under_box);
  EXPECT_TRUE(dlg_->IsEnded());
  EXPECT_EQ(dlg_->Result(), IDCANCEL);
}

TEST_F(WindowBehaviourTest, CloseRequestWhenIdleEndsAtOnce) {
  QCoreApplication::postEvent(Screen(), new QCloseEvent());
  ProcessEvents();
  EXPECT_TRUE(dlg_->IsEnded());
  EXPECT_EQ(dlg_->Result(), IDCANCEL);
}

TEST_F(WindowBehaviourTest, DeleteLeavesNoRowSelected) {
  AddRows(3);
  Tree()->setFocus();
  Key(Qt::Key_Up);  // from the last row added, the user selects the second
  ASSERT_EQ(dlg_->m_list.GetSelectionMark(), 1);
  PressSoftKey(dlg_->GetSafeHwnd(), false);
  ASSERT_TRUE(ChooseFromOpenPopup(32782));
  ASSERT_EQ(Rows(), 2);
  EXPECT_EQ(Cell(0, 0), u"f0.exe");
  EXPECT_EQ(Cell(1, 0), u"f2.exe");
  for (int row = 0; row < 2; ++row) EXPECT_EQ(dlg_->m_list.GetItemState(row, LVIS_SELECTED), 0u) << row;
  EXPECT_EQ(dlg_->m_list.GetSelectionMark(), -1);
  PressSoftKey(dlg_->GetSafeHwnd(), false);
  ASSERT_TRUE(ChooseFromOpenPopup(32782));
  EXPECT_EQ(Rows(), 2);
  // The cursor stayed near (on the row after the deleted one): an arrow press selects again.
  Key(Qt::Key_Up);
  EXPECT_EQ(dlg_->m_list.GetSelectionMark(), 0);
}

TEST_F(WindowBehaviourTest, SelectedRowShowsWithoutTheFocus) {
  // A desktop theme that greys out the selection of inactive windows, as many do.
  struct GreyTheme {
    QPalette theme = QApplication::palette();
    GreyTheme() {
      QPalette grey = theme;
      grey.setColor(QPalette::Inactive, QPalette::Highlight, Qt::lightGray);
      QApplication::setPalette(grey);
    }
    ~GreyTheme() { QApplication::setPalette(theme); }
  } grey;
  dlg_ = std::make_unique<CKivanoDlg>();
  ASSERT_TRUE(dlg_->Create());
  AddRows(2);
  dlg_->m_list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
  const QColor highlight = Tree()->palette().color(QPalette::Active, QPalette::Highlight);
  // A point of row 0 right of its short name, where only the row's background shows.
  const QPoint spot = CellRect(0, 0).topRight() + QPoint(-3, 3);
  QWidget other;
  other.show();
  other.activateWindow();
  Tree()->clearFocus();
  ProcessEvents();
  EXPECT_EQ(Screen()->grab().toImage().pixelColor(spot), highlight);
  const QPoint unselected = CellRect(1, 0).topRight() + QPoint(-3, 3);
  EXPECT_NE(Screen()->grab().toImage().pixelColor(unselected), highlight);
}

TEST_F(WindowBehaviourTest, KeyboardFocusAtStartAndAfterEveryBox) {
  EXPECT_TRUE(Screen()->isActiveWindow());
  EXPECT_EQ(QApplication::focusWidget(), Tree());
  OnEachBox([&](PhoneBox*) { Key(Qt::Key_Return); });
  ASSERT_TRUE(dlg_->SendCommand(32772));  // About
  EXPECT_EQ(QApplication::focusWidget(), Tree());
  PressSoftKey(dlg_->GetSafeHwnd(), false);  // the key press reaches the window: a popup opens
  EXPECT_NE(Popup(), nullptr);
}
