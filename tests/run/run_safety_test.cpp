// Backup runs under faults, in virtual time with a scripted packer: whatever the packer or the
// disk does, every original stays recoverable byte for byte (on the device, in the archive or
// in a kept work folder) and the user is told where. The "packer" is mostly a program that does
// nothing, the test doing its work at chosen moments of the run's waits; the real stand-in comes
// in where it is killed in the middle of its rewrite.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <thread>

#include "platform/device.h"
#include "platform/file.h"
#include "platform/module.h"
#include "run/packer.h"
#include "tests/run/run_fixture.h"

namespace {

namespace fs = std::filesystem;

const Text kKeptPrefix = u"备份文件没有保存成功, 原始文件保存在:\n";

// Limits the size any file of this process may reach, as a full disk would stop its writes;
// SIGXFSZ is ignored so the write fails instead. Both are put back at the end.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

// Public: the tables' packer scripts reach it from lambdas.
class RunSafetyTest : public RunTest {
 public:
  void SetUp() override {
    RunTest::SetUp();
    // Exists and starts, but leaves everything to the test's events.
    const std::string packer = device.Host(Text(RunDevice::kProgramFolder) + u"\\upx.exe");
    device.Write(Text(RunDevice::kProgramFolder) + u"\\upx.exe", "#!/bin/sh\nexit 0\n");
    fs::permissions(packer, fs::perms::owner_all);
  }

  // The moment the packer of row i (every earlier row signalled at once) is at work: during the
  // first half-second wait for its signal.
  static std::int64_t Turn(int row) { return row * 500 + 1; }
  // The moment the measuring pass has begun, for a run whose rows all signalled at once.
  static std::int64_t Measuring(int rows) { return rows * 500 + 1; }

  void Pack(TextView path) const { device.Write(path, "KVPK" + device.Read(path).substr(0, 100)); }
  void Signal() const { device.Write(kPackerSignalPath, "done\r\n"); }
  void Hold(TextView path) {
    holders.emplace_back();
    holders.back().Open(path, FileAccess::ReadWrite, FileShare::None, FileDisposition::OpenExisting);
  }
  // Row i's packer packs its file and signals.
  void PackAt(int row, TextView path) {
    clock->At(Turn(row), [this, path = Text(path)] {
      Pack(path);
      Signal();
    });
  }

  // Adds a packable file and remembers its bytes as an original to recover.
  Text AddOriginal(TextView path, std::size_t size, int seed) {
    originals[Text(path)] = PackableBytes(size, seed);
    return AddFile(path, originals[Text(path)]);
  }

  // Back to where a case of a table starts: no rows, boxes or originals, no work folder, an
  // empty "My Documents", and a virtual clock at its start when the test runs on one.
  void Afresh() {
    dlg.m_list.DeleteAllItems();
    boxes.clear();
    originals.clear();
    fs::remove_all(device.Host(kWorkFolder));
    fs::remove_all(device.Host(u"\\My Documents"));
    device.MakeFolder(u"\\My Documents");
    if (clock) {
      clock.reset();
      clock.emplace(kMarch5th2007);
    }
  }

  // Folders the kept-copies boxes named.
  std::vector<Text> KeptFolders() const {
    std::vector<Text> folders;
    for (const Box& box : boxes)
      if (box.text.starts_with(kKeptPrefix)) folders.push_back(box.text.substr(kKeptPrefix.size()));
    return folders;
  }

  // Every original is on the device, in the archive the user named or in a folder a box named;
  // and every file in such a folder is an untouched original of that name.
  void ExpectRecoverable(const std::vector<ZipEntry>& entries) const {
    for (const Text& folder : KeptFolders()) {
      for (const std::string& name : device.List(folder)) {
        const std::string bytes = device.Read(folder + u"\\" + FromUtf8(name));
        bool original = false;
        for (const auto& [path, original_bytes] : originals)
          original = original || (EqualNoCase(SplitPath(path).name, FromUtf8(name)) && bytes == original_bytes);
        EXPECT_TRUE(original) << ToUtf8(folder) << "/" << name << " is no untouched original";
      }
    }
    for (const auto& [path, bytes] : originals) {
      const Text name = SplitPath(path).name;
      bool found = device.Read(path) == bytes;
      for (const ZipEntry& entry : entries) found = found || (entry.name == ToUtf8(name) && entry.bytes == bytes);
      for (const Text& folder : KeptFolders()) found = found || device.Read(folder + u"\\" + name) == bytes;
      EXPECT_TRUE(found) << ToUtf8(path) << " is lost";
    }
  }

  std::optional<VirtualClock> clock{std::in_place, kMarch5th2007};
  std::vector<File> holders;
  std::optional<FileSizeLimit> limit;
  std::map<Text, std::string> originals;
};

TEST_F(RunSafetyTest, PackerThatLeavesTheFileInAnUnknownStateKeepsItsCopy) {
  const struct {
    const char* name;
    std::function<void(RunSafetyTest&, const Text&)> packer;  // what the first row's packer does
    bool column_2_empty;
    std::int64_t b_turn;  // when the second row's packer starts
  } cases[] = {
      {"slower than the release limit",
       [](RunSafetyTest& t, const Text& path) {
         t.clock->At(Turn(0), [&t, path] {
           t.Hold(path);
           t.Signal();
         });
       },
       true, Turn(1)},
      {"past both limits", [](RunSafetyTest& t, const Text& path) { t.clock->At(Turn(0), [&t, path] { t.Hold(path); }); },
       true, 300001},
      {"dies in the middle of its rewrite, same size",
       [](RunSafetyTest& t, const Text& path) {
         t.clock->At(Turn(0), [&t, path] {
           std::string bytes = t.device.Read(path);
           bytes.replace(0, 8, "KVPK\x01\x01\0\0", 8);
           t.device.Write(path, bytes);
         });
       },
       false, 300001},
      {"dies having cut the file to nothing",
       [](RunSafetyTest& t, const Text& path) { t.clock->At(Turn(0), [&t, path] { t.device.Write(path, ""); }); },
       true, 300001},
      {"deletes the file and dies",
       [](RunSafetyTest& t, const Text& path) {
         t.clock->At(Turn(0), [&t, path] { fs::remove(t.device.Host(path)); });
       },
       true, 300001},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh();
    const Text a = AddOriginal(u"\\Storage\\a.exe", 9000, 1);
    const Text b = AddOriginal(u"\\Storage\\b.exe", 9000, 2);
    Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
    c.packer(*this, a);
    clock->At(c.b_turn, [this, b] {
      Pack(b);
      Signal();
    });
    Start();
    holders.clear();  // the slow packer lets go at last

    EXPECT_EQ(Cell(0, 2).empty(), c.column_2_empty);
    EXPECT_LT(Size(b), 9000);
    EXPECT_EQ(KeptFolders(), std::vector<Text>{kWorkFolder});
    // b changed and went into the archive as usual.
    const std::vector<ZipEntry> entries = ReadZip(device.Host(u"\\My Documents\\backup.zip"));
    ExpectRecoverable(entries);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "b.exe");
    EXPECT_EQ(boxes.back().style, MB_ICONINFORMATION);
  }
}

TEST_F(RunSafetyTest, ArchiveSavedInsideTheWorkFolder) {
  const struct {
    const char* name;
    const char16_t* archive;  // as the chooser answers
    bool stored;
  } cases[] = {
      // Another letter case: only the resolved file tells it is the one in the work folder.
      {"beside the copies", u"\\PROGRAM FILES\\KIVANO\\TEMP\\Backup.zip", true},
      // The name the run log had: the log must neither give way to the archive nor delete it.
      {"under the run log's name", u"\\Program Files\\Kivano\\Temp\\log.txt", true},
      {"under the run log's name, in capitals", u"\\Program Files\\Kivano\\Temp\\LOG.TXT", true},
      {"under a copy's name", u"\\Program Files\\Kivano\\Temp\\A.EXE", false},
      {"under a name like the run's temporary ones", u"\\Program Files\\Kivano\\Temp\\.kv~00ff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh();
    PackAt(0, AddOriginal(u"\\Storage\\a.exe", 9000, 3));
    PackAt(1, AddOriginal(u"\\Storage\\b.exe", 9000, 4));
    Script({FakeChooserOk(c.archive)});
    Start();

    const std::string archive_host = device.Host(u"\\Program Files\\Kivano\\Temp\\" + SplitPath(c.archive).name);
    const std::vector<ZipEntry> entries = c.stored ? ReadZip(archive_host) : std::vector<ZipEntry>{};
    ExpectRecoverable(entries);
    if (c.stored) {
      ASSERT_EQ(entries.size(), 3u);
      EXPECT_EQ(entries[2].name, "Readme.txt");
      EXPECT_TRUE(KeptFolders().empty());
      EXPECT_EQ(device.List(kWorkFolder), std::vector<std::string>{ToUtf8(SplitPath(c.archive).name)});
    } else {
      EXPECT_EQ(KeptFolders(), std::vector<Text>{kWorkFolder});
      EXPECT_EQ(device.List(kWorkFolder), (std::vector<std::string>{"a.exe", "b.exe"}));
    }
  }
}

TEST_F(RunSafetyTest, SecondBackupRunAfterAFailedOneLeavesTheKeptCopiesAlone) {
  PackAt(0, AddOriginal(u"\\Storage\\a.exe", 9000, 5));
  Script({FakeChooserOk(u"\\Nowhere\\backup.zip"), FakeChooserOk(u"\\My Documents\\backup.zip")});
  Start();
  ASSERT_EQ(KeptFolders(), std::vector<Text>{kWorkFolder});
  const std::string kept = device.Read(kWorkFolder + u"\\a.exe");

  // The next run, on a new file, works beside the kept folder.
  dlg.m_list.DeleteAllItems();
  boxes.clear();
  clock.reset();
  clock.emplace(kMarch5th2007);
  PackAt(0, AddOriginal(u"\\Storage\\c.exe", 9000, 6));
  Start();
  EXPECT_EQ(device.List(kWorkFolder), std::vector<std::string>{"a.exe"});
  EXPECT_EQ(device.Read(kWorkFolder + u"\\a.exe"), kept);
  EXPECT_FALSE(device.Exists(kWorkFolder + u"1"));
  EXPECT_TRUE(KeptFolders().empty());
  const std::vector<ZipEntry> entries = ReadZip(device.Host(u"\\My Documents\\backup.zip"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "c.exe");
  EXPECT_EQ(ChooserCalls().back().file, u"UPX_532007_2");
  // Both runs together: a.exe from the first run's kept folder, c.exe from the second's archive.
  boxes.insert(boxes.begin(), {kKeptPrefix + kWorkFolder, MB_OK});
  ExpectRecoverable(entries);
}

TEST_F(RunSafetyTest, ListedLogTxtKeepsItsCopy) {
  for (const bool archive_fails : {false, true}) {
    SCOPED_TRACE(archive_fails ? "archive fails" : "archive stored");
    Afresh();
    PackAt(0, AddOriginal(u"\\Storage\\LOG.TXT", 9000, 7));
    Script({FakeChooserOk(archive_fails ? u"\\Nowhere\\backup.zip" : u"\\My Documents\\backup.zip")});
    Start();
    const std::vector<ZipEntry> entries =
        archive_fails ? std::vector<ZipEntry>{} : ReadZip(device.Host(u"\\My Documents\\backup.zip"));
    ExpectRecoverable(entries);
    if (archive_fails) {
      EXPECT_EQ(device.List(kWorkFolder), std::vector<std::string>{"LOG.TXT"});
    } else {
      ASSERT_EQ(entries.size(), 2u);
      EXPECT_EQ(entries[0].name, "LOG.TXT");
      EXPECT_EQ(entries[1].name, "Readme.txt");
      EXPECT_TRUE(entries[1].bytes.starts_with("\xFF\xFE" + Utf16Le(u"Date: ")));
    }
  }
}

TEST_F(RunSafetyTest, DiskFullDuringTheCopiesLeavesThoseFilesUnpackedAndNamed) {
  const struct {
    const char* name;
    rlim_t limit;
    std::vector<const char16_t*> unpacked;
    const char16_t* archive;
  } cases[] = {
      {"nothing fits", 0, {u"\\Storage\\big.exe", u"\\Storage\\small.exe"}, u"\\My Documents\\backup.zip"},
      {"the small file fits", 20000, {u"\\Storage\\big.exe"}, u"\\My Documents\\backup.zip"},
      // The copies stay: the one that did not fit left nothing beside them.
      {"the small file fits, no archive", 20000, {u"\\Storage\\big.exe"}, u"\\Nowhere\\backup.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh();
    const Text big = AddOriginal(u"\\Storage\\big.exe", 90000, 8);
    const Text small = AddOriginal(u"\\Storage\\small.exe", 9000, 9);
    // Only a row with its copy is packed: the first such one still unpacked, at each turn.
    for (int turn = 0; turn < 2; ++turn)
      clock->At(Turn(turn), [this, big, small] {
        for (const Text& path : {big, small})
          if (device.Read(path).starts_with("sample") && device.Exists(kWorkFolder + u"\\" + SplitPath(path).name)) {
            Pack(path);
            Signal();
            return;
          }
      });
    Script({FakeChooserOk(c.archive)});
    {
      const FileSizeLimit full(c.limit);
      Start();
    }
    Text named = u"以下文件无法备份, 保持原样:";
    for (const char16_t* path : c.unpacked) {
      (named += u'\n') += path;
      EXPECT_EQ(device.Read(path), originals[path]);
    }
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0], (Box{named, MB_OK}));
    EXPECT_EQ(boxes.back().style, MB_ICONINFORMATION);
    const std::vector<ZipEntry> entries =
        device.Exists(c.archive) ? ReadZip(device.Host(c.archive)) : std::vector<ZipEntry>{};
    ExpectRecoverable(entries);
    EXPECT_EQ(device.Exists(kWorkFolder), !KeptFolders().empty());
  }
}

TEST_F(RunSafetyTest, DiskFullDuringTheArchiveKeepsTheCopies) {
  const auto run = [this](std::optional<rlim_t> limit) {
    Afresh();
    PackAt(0, AddOriginal(u"\\Storage\\a.exe", 30000, 10));
    PackAt(1, AddOriginal(u"\\Storage\\b.exe", 30000, 11));
    std::optional<FileSizeLimit> full;
    if (limit) clock->At(Measuring(2), [&full, limit] { full.emplace(*limit); });
    Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
    Start();
  };
  run(std::nullopt);
  ASSERT_TRUE(KeptFolders().empty());
  const rlim_t size = fs::file_size(device.Host(u"\\My Documents\\backup.zip"));
  // The archive (or the run log before it) stops growing at once, inside the first entry's
  // header, inside its data, in the middle, inside the central directory, one byte short.
  for (const rlim_t limit : {rlim_t{0}, rlim_t{20}, rlim_t{200}, size / 2, size - 60, size - 1}) {
    SCOPED_TRACE(limit);
    run(limit);
    EXPECT_EQ(KeptFolders(), std::vector<Text>{kWorkFolder});
    EXPECT_EQ(device.List(kWorkFolder), (std::vector<std::string>{"a.exe", "b.exe"}));
    ExpectRecoverable({});
  }
}

TEST_F(RunSafetyTest, FailedArchivePassLeavesTheEarlierArchiveWhole) {
  // The user confirmed overwriting an archive that holds an earlier run's originals.
  const std::string earlier = "PK\x05\x06 an earlier backup, the only record of its originals";
  const struct {
    const char* name;
    std::function<void(RunSafetyTest&)> fault;  // at the start of the measuring pass
    Text first_box;                             // how the first box begins
  } cases[] = {
      {"a copy held by another program: its entry fails",
       [](RunSafetyTest& t) { t.Hold(kWorkFolder + u"\\a.exe"); }, kKeptPrefix},
      // A run log too big for the disk, which still takes the archive's entries: the file error
      // leaves the pass while the archive is open.
      {"the run log cannot be written",
       [](RunSafetyTest& t) { t.limit.emplace(1500); },
       u"文件操作失败, 运行已中止:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Afresh();
    device.Write(u"\\My Documents\\backup.zip", earlier);
    // Long folders make the log, which lists the full paths, outgrow the archive.
    const Text deep = u"\\Storage\\" + Text(120, u'f') + u"\\" + Text(120, u'g') + u"\\";
    PackAt(0, AddOriginal(deep + u"a.exe", 3000, 16));
    PackAt(1, AddOriginal(deep + u"b.exe", 3000, 17));
    clock->At(Measuring(2), [this, &c] { c.fault(*this); });
    Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
    Start();
    limit.reset();
    holders.clear();

    EXPECT_EQ(device.Read(u"\\My Documents\\backup.zip"), earlier);
    EXPECT_EQ(device.List(u"\\My Documents"), std::vector<std::string>{"backup.zip"}) << "a temporary archive stayed";
    EXPECT_EQ(KeptFolders(), std::vector<Text>{kWorkFolder});
    EXPECT_EQ(device.List(kWorkFolder), (std::vector<std::string>{"a.exe", "b.exe"}));
    ExpectRecoverable({});
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes[0].text.starts_with(c.first_box)) << ToUtf8(boxes[0].text);
  }
}

TEST_F(RunSafetyTest, MemoryShortInTheMiddleOfTheRunEndsItWithTheCopiesKept) {
  AddOriginal(u"\\Storage\\a.exe", 9000, 18);
  clock->At(Turn(0), [] { throw std::bad_alloc(); });
  Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
  Start();
  EXPECT_EQ(boxes, (std::vector<Box>{{u"内存不足, 运行已中止.", MB_OK}, {kKeptPrefix + kWorkFolder, MB_OK}}));
  EXPECT_EQ(BusyCursorDepth(), 0);
  ExpectRecoverable({});
}

TEST_F(RunSafetyTest, CopyAtThePhonesPathLimitIsStillBackedUp) {
  // A program folder so deep that a copy's path is the longest the phone takes, 259 characters:
  // neither the copy's temporary name nor the run log's may need more.
  Text folder;
  while (folder.size() < 247) folder += u"\\" + Text(39, u'd');
  folder.resize(247);
  SetModuleFileName(folder + u"\\Kivano.exe");
  const Text work = folder + u"\\Temp";
  device.Write(folder + u"\\upx.exe", "#!/bin/sh\nexit 0\n");
  fs::permissions(device.Host(folder + u"\\upx.exe"), fs::perms::owner_all);
  PackAt(0, AddOriginal(u"\\Storage\\ab.exe", 9000, 13));
  Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
  Start();
  ASSERT_EQ((work + u"\\ab.exe").size(), kMaxPath - 1);
  EXPECT_TRUE(KeptFolders().empty());
  EXPECT_FALSE(device.Exists(work));
  const std::vector<ZipEntry> entries = ReadZip(device.Host(u"\\My Documents\\backup.zip"));
  ExpectRecoverable(entries);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].name, "Readme.txt");
  EXPECT_EQ(boxes, (std::vector<Box>{{SummaryText(9000, Size(u"\\Storage\\ab.exe"), 0.5), MB_ICONINFORMATION}}));
}

TEST_F(RunSafetyTest, SecondBackupRunWhileTheProgramStaysOpen) {
  PackAt(0, AddOriginal(u"\\Storage\\a.exe", 9000, 14));
  Script({FakeChooserOk(u"\\My Documents\\first.zip"), FakeChooserOk(u"\\My Documents\\second.zip")});
  Start();
  clock.reset();
  clock.emplace(kMarch5th2007);
  dlg.m_list.DeleteAllItems();
  PackAt(0, AddOriginal(u"\\Storage\\b.exe", 9000, 15));
  Start();
  const std::vector<FakeChooserCall> calls = ChooserCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].file, u"UPX_532007_1");
  EXPECT_EQ(calls[0].initialDir, u"\\");
  EXPECT_EQ(calls[1].file, u"UPX_532007_2");
  EXPECT_EQ(calls[1].initialDir, u"\\My Documents\\");
  EXPECT_EQ(g_nBackupCount, 3);
  EXPECT_EQ(ReadZip(device.Host(u"\\My Documents\\second.zip"))[0].name, "b.exe");
  EXPECT_FALSE(device.Exists(kWorkFolder));
}

// Real time while the packer stand-in lives, then virtual: it dies within moments, and the rest
// of the waits it leaves behind cost nothing. The test process adopts the packer (the program
// starts it detached) as a child subreaper, so its end is seen the moment it comes.
class RealWhilePackerLivesClock : public ClockHook {
 public:
  RealWhilePackerLivesClock() : adopts_(prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) { SetClockHook(this); }
  ~RealWhilePackerLivesClock() override {
    SetClockHook(nullptr);
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }
  void Sleep(std::uint32_t) override {
    if (packer_gone_) return;
    // Without adoption the packer's end cannot be seen: a second is ample for it. A packer that
    // neither dies nor ends is a fault of the stand-in; ten seconds bound it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(adopts_ ? 10 : 1);
    while (!(adopts_ && waitpid(-1, nullptr, WNOHANG) > 0) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    packer_gone_ = true;
  }
  std::int64_t Now() override { return kMarch5th2007; }

 private:
  const bool adopts_;
  bool packer_gone_ = false;
};

class KilledPackerTest : public RunSafetyTest {
 public:
  void SetUp() override {
    RunSafetyTest::SetUp();
    device.InstallPacker();
    clock.reset();
  }
};

TEST_F(KilledPackerTest, PackerKilledAtEachStepOfItsRewrite) {
  for (unsigned step = 1; step <= 7; ++step) {
    SCOPED_TRACE(step);
    Afresh();
    const Text a = AddOriginal(u"\\Storage\\a.exe", 9000, 12);
    Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
    {
      const ScopedEnv knob("KIVANO_UPX_STOP_AT_STEP", std::to_string(step));
      const RealWhilePackerLivesClock time;
      Start();
    }
    const std::string now = device.Read(a);
    const bool packed = now.size() > 32 && now.compare(now.size() - 32, 4, "KVX\x02") == 0;  // the trailer's magic
    EXPECT_TRUE(now == originals[a] || (packed && now.size() < 9000)) << "half a file";
    // Killed before its rename the packer leaves the original, after it the packed file: the
    // run went on only once the packer was gone.
    EXPECT_EQ(packed, step >= 6);
    const std::vector<ZipEntry> entries =
        device.Exists(u"\\My Documents\\backup.zip") ? ReadZip(device.Host(u"\\My Documents\\backup.zip")) : std::vector<ZipEntry>{};
    ExpectRecoverable(entries);
    EXPECT_EQ(boxes.back().style, MB_ICONINFORMATION);
  }
}

}  // namespace
