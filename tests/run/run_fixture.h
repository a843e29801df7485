// The Start command's test fixture: a dialog built offscreen on a throw-away device with the
// scripted chooser kit, message boxes answered and recorded, and the archive read back. The
// clock is the test's own choice.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/file_facts.h"
#include "app/main_dialog.h"
#include "platform/ui/mfc_testing.h"
#include "res/ids.h"
#include "res/resources.h"
#include "run/backup.h"
#include "tests/run/run_device.h"
#include "tests/tools/fake_chooser.h"

struct Box {
  Text text;
  UINT style;
  bool operator==(const Box&) const = default;
};
void PrintTo(const Box& box, std::ostream* out);

struct ZipEntry {
  std::string name;
  std::string bytes;
};
// The archive's entries in order, each inflated and its CRC checked; a damaged entry or archive
// comes back as an entry named by the complaint, with no bytes.
std::vector<ZipEntry> ReadZip(const std::string& host_path);

inline const Text kWorkFolder = u"\\Program Files\\Kivano\\Temp";

class RunTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    InitWindowSystemForTests();
    RegisterResources(&KivanoResources());
  }

  void SetUp() override {
    device.InstallPacker();
    device.InstallChooser();
    g_strBackupFolder = u"\\";
    g_nBackupCount = 1;
    ASSERT_TRUE(dlg.Create());
    SetMessageBoxResponder([this](const Text& text, UINT style) {
      boxes.push_back({text, style});
      return answer;
    });
  }
  void TearDown() override { SetMessageBoxResponder({}); }

  void Script(const std::vector<std::string>& answers) { chooser.emplace(device.Host(u"\\Chooser"), answers); }
  std::vector<FakeChooserCall> ChooserCalls() const {
    return chooser ? chooser->Calls() : std::vector<FakeChooserCall>{};
  }

  Text AddFile(TextView path, const std::string& bytes) {
    device.Write(path, bytes);
    return AddRow(path);
  }
  Text AddRow(TextView path) {
    const PathParts parts = SplitPath(path);
    const int row = dlg.m_list.GetItemCount();
    dlg.m_list.InsertItem(row, parts.name);
    dlg.m_list.SetItemText(row, 3, parts.folder);
    return Text(path);
  }
  void Start() { ASSERT_TRUE(dlg.SendCommand(ID_CMD_START)); }
  Text Cell(int row, int column) const { return dlg.m_list.GetItemText(row, column); }
  std::int32_t Size(TextView path) const { return static_cast<std::int32_t>(device.Read(path).size()); }

  ScopedLocale locale{"UTC", "en_US.UTF-8"};
  RunDevice device;
  CKivanoDlg dlg;
  std::optional<ScopedFakeChooser> chooser;
  std::vector<Box> boxes;
  int answer = IDOK;
};
