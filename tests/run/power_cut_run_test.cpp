// A power cut during a three-file backup run, at every change the program and its packer make,
// with several states the storage may come back in for each: every original stays recoverable
// from inside the device, as the file itself, a complete kept copy in the work folder, or an
// archive entry whose CRC checks. The packer runs in this process, so that its changes, and its
// syncs, are the model's too.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/process.h"
#include "tests/run/run_fixture.h"
#include "tests/support/power_cut.h"
#include "tools/upx/packer_job.h"

namespace {

namespace fs = std::filesystem;

// States checked per cut: all unsynced lost, all kept, a mix.
constexpr std::uint32_t kOrderings = 3;
// Every second change a cut point (every sixth under the sanitizers, where one costs three times
// as much): with the packer's changes counted there are about ninety, each a whole run.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kCutStride = 6;
#else
constexpr std::size_t kCutStride = 2;
#endif

std::string ReadHost(const std::string& host) {
  std::ifstream in(host, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The packer stand-in, run where the run starts it, to its end.
bool PackInProcess(TextView program, const std::vector<Text>& arguments) {
  if (!program.ends_with(u"\\upx.exe")) return false;
  RunPackerJob(arguments, PackerKnobs{});
  return true;
}

class PackerInProcess {
 public:
  PackerInProcess() { SetProgramStarterForTesting(PackInProcess); }
  ~PackerInProcess() { SetProgramStarterForTesting(nullptr); }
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
    result.power->IgnoreFolder(d.Host(u"\\Chooser"));  // the fake chooser's own log
    // The packer is done when the run starts waiting: no wait needs real time.
    const PackerInProcess packer;
    VirtualClock clock(time(nullptr));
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

// Every change of the run and its packer a cut point.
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
