// Tests of the built tgetfile.dll through its entry point, loaded and unloaded for every
// request as the program does: refusals before anything is shown, and whole modal runs driven
// by key presses queued on the event loop (no waiting: each step runs when the loop is idle).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QDialog>
#include <QTimer>
#include <QtTest/QTest>
#include <array>
#include <deque>
#include <functional>
#include <memory>

#include "app/file_chooser_request.h"
#include "platform/text.h"
#include "tests/tools/tgetfile/chooser_test_device.h"

namespace {

using Step = std::function<void(QWidget* modal)>;

// The chooser, or the phone box drawn over it, whichever is up. Over an owner the chooser is
// drawn inside the owner's window rather than as a modal window of its own.
QWidget* UpWidget() {
  const QWidgetList widgets = QApplication::allWidgets();
  for (QWidget* w : widgets)
    if (w->objectName() == QStringLiteral("phone_box") && w->isVisible()) return w;
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  for (QWidget* w : widgets)
    if (qobject_cast<QDialog*>(w) && w->isVisible()) return w;
  return nullptr;
}

void RunStep(const std::shared_ptr<std::deque<Step>>& queue) {
  Step step = std::move(queue->front());
  queue->pop_front();
  if (!queue->empty()) QTimer::singleShot(0, [queue] { RunStep(queue); });
  QWidget* modal = UpWidget();
  if (modal == nullptr) {
    ADD_FAILURE() << "no chooser window is up";
    return;
  }
  step(modal);
}

// Queues the steps: each is handed the modal window that is up when it runs, and the next one
// is queued before it runs, so a step that opens a nested modal loop is followed inside it.
void QueueSteps(std::deque<Step> steps) {
  auto queue = std::make_shared<std::deque<Step>>(std::move(steps));
  QTimer::singleShot(0, [queue] { RunStep(queue); });
}

// A key press on the chooser's list, or on its name field.
Step Key(Qt::Key key, bool name_field = false) {
  return [key, name_field](QWidget* modal) {
    QWidget* target = name_field ? static_cast<QWidget*>(modal->findChild<QLineEdit*>())
                                 : modal->findChild<QListWidget*>();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, key);
  };
}

// Answers the overwrite question with its soft key: F1 is Yes, F2 is No.
Step Answer(bool yes) {
  return [yes](QWidget* modal) {
    if (modal->objectName() != QStringLiteral("phone_box")) {
      ADD_FAILURE() << "expected the overwrite question";
      modal->close();
      return;
    }
    QTest::keyClick(modal, yes ? Qt::Key_F1 : Qt::Key_F2);
  };
}

class TGetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureQtApplication();
    setenv("KIVANO_ROOT", device_.Root().c_str(), 1);
    device_.File("Windows/calc.exe");
    device_.File("Storage/old.zip");
    request_.structSize = sizeof(request_);
    request_.file = file_.data();
    request_.fileSize = static_cast<std::uint32_t>(file_.size());
    request_.fileTitleSize = 260;
  }
  void TearDown() override { unsetenv("KIVANO_ROOT"); }

  // Loads the kit, calls it once and unloads it again.
  int Call(int mode, FileChooserRequest* request) {
    void* kit = dlopen(KIVANO_TGETFILE_DLL, RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(kit, nullptr) << dlerror();
    if (kit == nullptr) return -1;
    auto entry = reinterpret_cast<TGetFileFn>(dlsym(kit, "tGetFile"));
    EXPECT_NE(entry, nullptr);
    int result = entry != nullptr ? entry(mode, request) : -1;
    dlclose(kit);
    return result;
  }

  void SetFile(std::u16string_view text) {
    file_.fill(u'\0');
    std::copy(text.begin(), text.end(), file_.begin());
  }

  ChooserTestDevice device_;
  std::array<char16_t, 260> file_{};
  FileChooserRequest request_{};
};

TEST_F(TGetFileTest, ShowsNothingForARequestItCannotServe) {
  struct Row {
    const char* name;
    int mode;
    std::function<void(FileChooserRequest&)> spoil;
  };
  const Row rows[] = {
      {"no device root", kChooserOpen, [](FileChooserRequest&) { unsetenv("KIVANO_ROOT"); }},
      {"short record", kChooserOpen, [](FileChooserRequest& r) { r.structSize = 76; }},
      {"unknown mode", 2, [](FileChooserRequest&) {}},
      {"no file buffer", kChooserOpen, [](FileChooserRequest& r) { r.file = nullptr; }},
      {"empty file buffer", kChooserSave, [](FileChooserRequest& r) { r.fileSize = 0; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setenv("KIVANO_ROOT", device_.Root().c_str(), 1);
    FileChooserRequest request = request_;
    row.spoil(request);
    EXPECT_EQ(Call(row.mode, &request), 0);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  }
  EXPECT_EQ(Call(kChooserOpen, nullptr), 0);
}

TEST_F(TGetFileTest, OpenModeReturnsTheChosenDevicePath) {
  QWidget owner;
  owner.resize(176, 220);
  owner.show();  // the chooser is drawn inside its owner's window
  request_.owner = &owner;
  request_.filter = u"EXE 文件 (*.exe)   \0*.exe\0DLL 文件 (*.dll)   \0*.dll\0";
  request_.initialDir = u"\\Windows\\";
  request_.title = u"选择可执行文件               ";
  request_.flags = kChooserHideReadOnly;
  QWidget* parent = nullptr;
  QString title;
  QueueSteps({[&](QWidget* modal) {
                parent = modal->parentWidget();
                title = modal->windowTitle();
              },
              Key(Qt::Key_Down), Key(Qt::Key_Return)});
  EXPECT_EQ(Call(kChooserOpen, &request_), 1);
  EXPECT_EQ(Text(file_.data()), u"\\Windows\\calc.exe");
  EXPECT_EQ(parent, &owner);
  EXPECT_EQ(title, QStringLiteral("选择可执行文件"));
  EXPECT_EQ(request_.fileOffset, 9);
}

TEST_F(TGetFileTest, CancelLeavesTheBufferAlone) {
  SetFile(u"draft");
  QueueSteps({Key(Qt::Key_Down), Key(Qt::Key_F2)});
  EXPECT_EQ(Call(kChooserSave, &request_), 0);
  EXPECT_EQ(Text(file_.data()), u"draft");
}

TEST_F(TGetFileTest, SaveModeAsksBeforeReplacing) {
  for (bool yes : {false, true}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    SetFile(u"old");
    request_.initialDir = u"\\Storage\\";
    request_.flags = 0x806;
    request_.defaultExt = u"zip";
    std::deque<Step> steps = {Key(Qt::Key_Return, true),
                              Answer(yes)};
    if (!yes) steps.push_back(Key(Qt::Key_Escape));
    QueueSteps(std::move(steps));
    EXPECT_EQ(Call(kChooserSave, &request_), yes ? 1 : 0);
    EXPECT_EQ(Text(file_.data()), yes ? u"\\Storage\\old.zip" : u"old");
  }
}

TEST_F(TGetFileTest, APathTooLongForTheBufferIsNotReturned) {
  request_.initialDir = u"\\Windows\\";
  request_.fileSize = 17;  // "\Windows\calc.exe" needs 18 with its zero
  QueueSteps({Key(Qt::Key_Down), Key(Qt::Key_Return)});
  EXPECT_EQ(Call(kChooserOpen, &request_), 0);
  EXPECT_EQ(file_[0], u'\0');
  request_.fileSize = 18;
  QueueSteps({Key(Qt::Key_Down), Key(Qt::Key_Return)});
  EXPECT_EQ(Call(kChooserOpen, &request_), 1);
  EXPECT_EQ(Text(file_.data()), u"\\Windows\\calc.exe");
}

}  // namespace
