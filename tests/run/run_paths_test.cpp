// The method and the compress-icons option reaching the real packer stand-in end to end: what
// the packer was told shows in its trace log, read just before the run's probe deletes it.
#include <chrono>
#include <thread>

#include "platform/file.h"
#include "run/packer.h"
#include "tests/run/run_fixture.h"

namespace {

// Real sleeping at a fixed calendar moment; keeps each trace log the packer leaves.
class TraceRecordingClock : public ClockHook {
 public:
  explicit TraceRecordingClock(const RunDevice& device) : device_(device) { SetClockHook(this); }
  ~TraceRecordingClock() override { SetClockHook(nullptr); }
  void Sleep(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    if (device_.Exists(kPackerSignalPath)) traces.push_back(device_.Read(kPackerSignalPath));
  }
  std::int64_t Now() override { return kMarch5th2007; }

  std::vector<std::string> traces;

 private:
  const RunDevice& device_;
};

class PackerOptionsEndToEndTest : public RunTest {};

TEST_F(PackerOptionsEndToEndTest, MethodAndIconOptionReachThePacker) {
  const Text question = u"请注意, 文件压缩可能需要 1-5 分钟" + Text(45, u' ') + u" 总文件大小超出 2 MB. 继续吗?" +
                        Text(43, u' ');
  const struct {
    const char* name;
    UINT method_command;
    bool icons;
    const char* trace;  // the packer's first line
  } cases[] = {
      {"fastest, icons off", ID_CMD_FASTEST, false, "packing (-1) \\Storage\\a.exe, icons not compressed"},
      {"maximum answered Yes", ID_CMD_MAXIMUM, true, "packing (-9) \\Storage\\a.exe"},
      {"maximum, icons off", ID_CMD_MAXIMUM, false, "packing (-9) \\Storage\\a.exe, icons not compressed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = PackableBytes(12000, 21);
    dlg.m_list.DeleteAllItems();
    boxes.clear();
    const Text path = AddFile(u"\\Storage\\a.exe", original);
    ASSERT_TRUE(dlg.SendCommand(c.method_command));
    if ((dlg.m_bCompressIcons != FALSE) != c.icons) {
      ASSERT_TRUE(dlg.SendCommand(ID_CMD_COMPRESS_ICONS));
    }
    answer = IDYES;
    Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
    TraceRecordingClock clock(device);
    Start();

    // The same log again when a probe came while the packer still wrote it.
    ASSERT_FALSE(clock.traces.empty());
    EXPECT_TRUE(clock.traces.back().starts_with(std::string(c.trace) + "\r\n")) << clock.traces.back();
    EXPECT_LT(Size(path), 12000);
    const std::vector<ZipEntry> entries = ReadZip(device.Host(u"\\My Documents\\backup.zip"));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].bytes, original);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.front() == (Box{question, MB_YESNO | MB_ICONQUESTION}), c.method_command == ID_CMD_MAXIMUM);
    EXPECT_EQ(boxes.back().style, MB_ICONINFORMATION);
  }
}

}  // namespace
