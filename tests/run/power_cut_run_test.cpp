// A power cut during a three-file backup run, at every change the program makes, with several
// states the storage may come back in for each: every original stays recoverable from inside the
// device, as the file itself, a complete kept copy in the work folder, or an archive entry whose
// CRC checks. The packer runs in a process of its own, so its rewrite is never seen synced: the
// model takes it as possibly lost or torn, which is the cautious side.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/run/run_fixture.h"
#include "tests/support/power_cut.h"

namespace {

namespace fs = std::filesystem;

// States checked per cut: all unsynced lost, all kept, a mix.
constexpr std::uint32_t kOrderings = 3;
#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizers a cut point costs three times as much: every third change there, as the
// plain build already cuts at each one.
constexpr std::size_t kCutStride = 3;
#else
constexpr std::size_t kCutStride = 1;
#endif

std::string ReadHost(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program's waits for the packer, hurried: each sleep takes at most a few real milliseconds,
// so a run waits about as long as the packer (a process of its own) really works, not the
// half-second steps the phone needs.
class HurriedClock : public ClockHook {
 public:
  HurriedClock() { SetClockHook(this); }
  ~HurriedClock() override { SetClockHook(nullptr); }
  void Sleep(std::uint32_t milliseconds) override {
    const timespec wait{0, static_cast<long>(std::min<std::uint32_t>(milliseconds, 5)) * 1000000L};
    nanosleep(&wait, nullptr);
  }
  std::int64_t Now() override { return time(nullptr); }
};

struct Original {
  Text path;
  std::string bytes;
};

class PowerCutRunTest : public RunTest {
 protected:
  // One backup run of the three files on a fresh device, cut at `cut`; gives the power cut so
  // that its images can be made, with the device's root.
  struct Cut {
    std::unique_ptr<RunDevice> device;
    std::unique_ptr<PowerCut> power;
  };
  Cut RunCutAt(std::size_t cut) {
    Cut result;
    result.device = std::make_unique<RunDevice>();
    RunDevice& d = *result.device;
    d.InstallPacker();
    d.InstallChooser();
    ScopedFakeChooser script(d.Host(u"\\Chooser"), {FakeChooserOk(u"\\My Documents\\backup.zip")});
    g_strBackupFolder = u"\\";
    g_nBackupCount = 1;
    CKivanoDlg run;
    EXPECT_TRUE(run.Create());
    for (const Original& o : originals_) {
      d.Write(o.path, o.bytes);
      const PathParts parts = SplitPath(o.path);
      const int row = run.m_list.GetItemCount();
      run.m_list.InsertItem(row, parts.name);
      run.m_list.SetItemText(row, 3, parts.folder);
    }
    result.power = std::make_unique<PowerCut>(d.root(), cut);
    HurriedClock clock;
    EXPECT_TRUE(run.SendCommand(ID_CMD_START));
    return result;
  }

  // Gives why an original cannot be had back from the image, or nothing.
  std::string Check(const std::string& image) const {
    std::vector<std::string> kept;
    const std::string work = image + "/Program Files/Kivano/Temp";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(work, ignored))
      if (entry.is_regular_file()) kept.push_back(ReadHost(entry.path().string()));
    const std::vector<ZipEntry> archived = ReadZip(image + "/My Documents/backup.zip");
    for (const Original& o : originals_) {
      std::string host = ToUtf8(o.path);
      std::replace(host.begin(), host.end(), '\\', '/');
      if (ReadHost(image + host) == o.bytes) continue;
      if (std::find(kept.begin(), kept.end(), o.bytes) != kept.end()) continue;
      if (std::any_of(archived.begin(), archived.end(),
                      [&](const ZipEntry& e) { return e.bytes == o.bytes; }))
        continue;
      return "lost: " + ToUtf8(o.path);
    }
    return {};
  }

  std::vector<Original> originals_ = {{u"\\Storage\\a.exe", PackableBytes(20000, 1)},
                                      {u"\\Storage\\b.dll", PackableBytes(30000, 2)},
                                      {u"\\Storage Card\\c.exe", PackableBytes(15000, 3)}};
};

}  // namespace

// About 0.3 s per cut point, 50 of them: the run's real packer processes and syncs.
TEST_F(PowerCutRunTest, EveryOriginalSurvivesACutDuringABackupRun) {
  std::size_t total = 0;
  {
    Cut whole = RunCutAt(PowerCut::kNever);
    total = whole.power->changes();
    ASSERT_EQ(Check(whole.device->root()), "") << "without a cut";
  }
  ASSERT_GT(total, 10u);
  RecordProperty("changes", static_cast<int>(total));
  for (std::size_t cut = 0; cut < total; cut += kCutStride) {
    Cut run = RunCutAt(cut);
    for (std::uint32_t seed = 0; seed < kOrderings; ++seed) {
      std::string image = (fs::temp_directory_path() / "kivano-image-XXXXXX").string();
      ASSERT_NE(mkdtemp(image.data()), nullptr);
      run.power->Materialise(image, seed);
      const std::string problem = Check(image);
      fs::remove_all(image);
      EXPECT_EQ(problem, "") << "cut before change " << cut << " of " << total << ", seed " << seed
                             << "; changes made: " << run.power->Log();
    }
  }
}
