// The Start command end to end on a throw-away device: the real packer stand-in, the scripted
// chooser kit, the dialog built offscreen and message boxes answered by the test. Real time:
// each packed file costs at least the schedule's first half-second.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/file.h"
#include "platform/host_ops.h"
#include "run/packer.h"
#include "run/run_log.h"
#include "tests/run/run_fixture.h"

namespace {

// The seconds the summary box reports as waited.
double WaitedSeconds(const Text& summary) {
  // Finds the five-character label before the figure and parses up to the seconds sign, so a label
  // followed by 1.25 and that sign gives 1.25; without the label it returns -1.
  const std::size_t at = summary.find(u"总用时: ");
  return at == Text::npos ? -1 : std::stod(ToUtf8(summary.substr(at + 5, summary.find(u"秒") - at - 5)));
}

// A fixed calendar keeps the chooser's suggested file name and the run log's date and time stable,
// so they can be compared exactly.
class StartCommandTest : public RunTest {
 protected:
  FixedCalendar calendar{kMarch5th2007};
};

// Each case must end the run before any file is touched: no chooser call, no work folder, the
// sample unchanged and both size columns blank.
TEST_F(StartCommandTest, EarlyEndsChangeNothing) {
  // The padding spaces are part of the expected text, since boxes are compared exactly.
  const Text question = u"请注意, 文件压缩可能需要 1-5 分钟" + Text(45, u' ') + u" 总文件大小超出 2 MB. 继续吗?" + Text(43, u' ');
  const std::string bytes = PackableBytes(5000, 1);
  const struct {
    const char* name;
    std::vector<const char16_t*> rows;
    bool packer;
    int method;
    std::vector<Box> boxes;
  } cases[] = {
      {"no rows", {}, true, Fastest, {}},
      {"no packer", {u"\\Storage\\a.exe"}, false, Maximum, {{u"UPX 没有找到, 无法进行压缩.", 0}}},
      {"all missing", {u"\\Storage\\gone.exe", u"\\Storage\\lost.exe"}, true, Maximum,
       {{u"文件没有被找到，或者在使用中.", 0}}},
      {"maximum, answered No", {u"\\Storage\\a.exe"}, true, Maximum, {{question, 0x24}}},
  };
  // One file serves every case; the missing-file case lists only paths that were never written.
  device.Write(u"\\Storage\\a.exe", bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
    dlg.m_list.DeleteAllItems();
    boxes.clear();
    // Answering No declines the question box in the last case; the other cases show no question.
    answer = IDNO;
    // The packer is removed each time and reinstalled only where the case wants it, so the
    // no-packer case starts without it; remove does nothing if the file is already gone.
    std::filesystem::remove(device.Host(u"\\Program Files\\Kivano\\upx.exe"));
    if (c.packer) device.InstallPacker();
    for (const char16_t* row : c.rows) AddRow(row);
    dlg.m_nMethod = c.method;
    Start();
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_TRUE(ChooserCalls().empty());
    EXPECT_FALSE(device.Exists(kWorkFolder));
    EXPECT_EQ(device.Read(u"\\Storage\\a.exe"), bytes);
    for (int row = 0; row < dlg.m_list.GetItemCount(); ++row) {
      EXPECT_EQ(Cell(row, 1), u"");
      EXPECT_EQ(Cell(row, 2), u"");
    }
  }
}

// The DLL row is a real shared library, packed like the program row.
TEST_F(StartCommandTest, FastestRunWithBackupArchivesTheOriginals) {
  const std::string a = PackableBytes(20000, 1);
  std::ifstream library(KIVANO_SAMPLE_LIBRARY, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(library)), {});
  ASSERT_GT(b.size(), 20000u);
  const auto b_size = static_cast<std::int32_t>(b.size());
  const Text a_path = AddFile(u"\\Storage\\Samples\\a.exe", a);
  const Text b_path = AddFile(u"\\Storage Card\\b.dll", b);
  Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
  Start();

  const std::int32_t a_after = Size(a_path), b_after = Size(b_path);
  EXPECT_LT(a_after, 20000);
  EXPECT_LT(b_after, b_size);
  // 20000 bytes shown in KB: 20000 / 1024 = 19.53.
  EXPECT_EQ(Cell(0, 1), u"19.53 KB");
  EXPECT_EQ(Cell(0, 2), FormatSizeText(a_after));
  EXPECT_EQ(Cell(1, 1), FormatSizeText(b_size));
  EXPECT_EQ(Cell(1, 2), FormatSizeText(b_after));

  ASSERT_EQ(boxes.size(), 1u);
  // The waited time is the one figure not fixed in advance, so it is read back and fed into the
  // expected summary; two packed files at half a second each give the floor of 1.0.
  const double waited = WaitedSeconds(boxes[0].text);
  EXPECT_GE(waited, 1.0);
  EXPECT_EQ(boxes[0], (Box{SummaryText(20000 + b_size, a_after + b_after, waited), MB_ICONINFORMATION}));

  const std::vector<FakeChooserCall> calls = ChooserCalls();
  ASSERT_EQ(calls.size(), 1u);
  // The exact arguments the save dialog was opened with, including the trailing padding in the
  // title and filter.
  EXPECT_EQ(calls[0].mode, 1);
  EXPECT_EQ(calls[0].file, u"UPX_532007_1");
  EXPECT_EQ(calls[0].fileSize, 260u);
  EXPECT_EQ(calls[0].title, u"保存备份文件          ");
  EXPECT_EQ(calls[0].flags, 0x806u);
  EXPECT_EQ(calls[0].defaultExt, u"zip");
  EXPECT_EQ(calls[0].initialDir, u"\\");
  EXPECT_EQ(calls[0].filter, (std::vector<Text>{u"ZIP 压缩文件 (*.zip)   ", u"*.zip"}));
  EXPECT_TRUE(calls[0].hasOwner);

  // The figures rebuild the expected run log, which must equal the Readme.txt stored in the
  // archive.
  RunFigures figures;
  figures.method = Fastest;
  figures.rows = {{u"a.exe", a_path, 20000, a_after}, {u"b.dll", b_path, b_size, b_after}};
  figures.total_before = 20000 + b_size;
  figures.total_after = a_after + b_after;
  figures.elapsed_seconds = waited;
  const std::vector<ZipEntry> entries = ReadZip(device.Host(u"\\My Documents\\backup.zip"));
  ASSERT_EQ(entries.size(), 3u) << entries[0].name << entries[1].name;
  // Archive entries hold the untouched originals in row order, with the log last.
  EXPECT_EQ(entries[0].name, "a.exe");
  EXPECT_EQ(entries[0].bytes, a);
  EXPECT_EQ(entries[1].name, "b.dll");
  EXPECT_EQ(entries[1].bytes, b);
  EXPECT_EQ(entries[2].name, "Readme.txt");
  // The log is stored as UTF-16LE behind a byte order mark.
  EXPECT_EQ(entries[2].bytes, "\xFF\xFE" + Utf16Le(RunLogText(figures, u"3/5/2007", u"2:05:09 PM")));

  // After a run with a saved archive, neither the work folder nor the packer's end signal remains.
  EXPECT_FALSE(device.Exists(kWorkFolder));
  EXPECT_FALSE(device.Exists(kPackerSignalPath));
  // The backup count equals the rows copied: two here, one in the cancelled-save test.
  EXPECT_EQ(g_nBackupCount, 2);
  EXPECT_EQ(g_strBackupFolder, u"\\My Documents\\");
  // Busy-cursor calls must balance back to zero.
  EXPECT_EQ(BusyCursorDepth(), 0);
}

TEST_F(StartCommandTest, DecompressionRestoresTheOriginals) {
  const std::string original = PackableBytes(12000, 3);
  const Text path = AddFile(u"\\Storage\\c.exe", original);
  // This toggle turns backup off, so the packing run needs no chooser answer.
  dlg.SendCommand(ID_CMD_BACKUP);
  Start();
  const std::int32_t packed = Size(path);
  ASSERT_LT(packed, 12000);
  dlg.SendCommand(ID_CMD_DECOMPRESS);
  Start();

  EXPECT_EQ(device.Read(path), original);
  EXPECT_EQ(Cell(0, 1), FormatSizeText(packed));
  // 12000 bytes in KB: 12000 / 1024 = 11.72. The second summary runs from the packed size back to
  // 12000.
  EXPECT_EQ(Cell(0, 2), u"11.72 KB");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1], (Box{SummaryText(packed, 12000, WaitedSeconds(boxes[1].text)), MB_ICONINFORMATION}));
  EXPECT_FALSE(device.Exists(kWorkFolder));
}

TEST_F(StartCommandTest, CancelledSaveDialogPacksWithoutArchive) {
  const Text path = AddFile(u"\\Storage\\a.exe", PackableBytes(12000, 4));
  // Cancelling the save dialog still packs the file but leaves no archive and no work folder
  // behind.
  Script({kFakeChooserCancel});
  Start();
  EXPECT_LT(Size(path), 12000);
  EXPECT_EQ(ChooserCalls().size(), 1u);
  EXPECT_TRUE(device.List(u"\\My Documents").empty());
  EXPECT_FALSE(device.Exists(kWorkFolder));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].style, MB_ICONINFORMATION);
  EXPECT_EQ(g_nBackupCount, 1);
}

TEST_F(StartCommandTest, NoChangedRowWritesNoArchive) {
  // Bytes starting with this marker come back from the packer unchanged. No row changes, so the
  // archive is never written even though an answer is scripted.
  const std::string packed_already = "KVPK" + PackableBytes(6000, 5);
  const Text path = AddFile(u"\\Storage\\a.exe", packed_already);
  Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
  Start();
  EXPECT_EQ(device.Read(path), packed_already);
  EXPECT_EQ(Cell(0, 1), Cell(0, 2));
  EXPECT_FALSE(device.Exists(u"\\My Documents\\backup.zip"));
  EXPECT_FALSE(device.Exists(kWorkFolder));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].style, MB_ICONINFORMATION);
}

TEST_F(StartCommandTest, ArchiveThatCannotBeCreatedKeepsTheCopies) {
  const std::string original = PackableBytes(9000, 6);
  const Text path = AddFile(u"\\Storage\\a.exe", original);
  // The chosen folder does not exist, so the archive fails. The original's copy stays in the work
  // folder and is named in a box ahead of the summary, and the missing folder is not created.
  Script({FakeChooserOk(u"\\Nowhere\\backup.zip")});
  Start();
  EXPECT_LT(Size(path), 9000);
  // Only originals stay: the run log goes once the pass is over.
  EXPECT_EQ(device.List(kWorkFolder), (std::vector<std::string>{"a.exe"}));
  EXPECT_EQ(device.Read(kWorkFolder + u"\\a.exe"), original);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], (Box{u"备份文件没有保存成功, 原始文件保存在:\n" + kWorkFolder, MB_OK}));
  EXPECT_EQ(boxes[1].style, MB_ICONINFORMATION);
  EXPECT_FALSE(device.Exists(u"\\Nowhere"));
}

TEST_F(StartCommandTest, FileWhoseCopyCouldNotBeMadeIsNotPackedAndIsNamed) {
  const std::string a = PackableBytes(9000, 7), b = PackableBytes(9000, 8), later_b = PackableBytes(9500, 9);
  const Text a_path = AddFile(u"\\Storage\\a.exe", a);
  const Text b_path = AddFile(u"\\Storage\\b.exe", b);
  // A later row of the same name takes b.exe's copy path: the earlier one has no copy of its own.
  const Text later_b_path = AddFile(u"\\Storage Card\\B.EXE", later_b);
  // Left in the work folder by an earlier run: not emptied, the run works beside it.
  device.Write(kWorkFolder + u"\\b.exe\\old.txt", "left over");
  Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
  Start();
  // Only a.exe and the later B.EXE are packed and archived; the earlier b.exe keeps its bytes, and
  // its two size cells are equal.
  EXPECT_LT(Size(a_path), 9000);
  EXPECT_LT(Size(later_b_path), 9500);
  EXPECT_EQ(device.Read(b_path), b);
  EXPECT_EQ(Cell(1, 1), Cell(1, 2));
  EXPECT_EQ(device.Read(kWorkFolder + u"\\b.exe\\old.txt"), "left over");
  // No numbered second work folder is made despite the leftover.
  EXPECT_FALSE(device.Exists(kWorkFolder + u"1"));
  const std::vector<ZipEntry> entries = ReadZip(device.Host(u"\\My Documents\\backup.zip"));
  ASSERT_EQ(entries.size(), 3u) << entries[0].name;
  EXPECT_EQ(entries[0].name, "a.exe");
  EXPECT_EQ(entries[0].bytes, a);
  EXPECT_EQ(entries[1].name, "B.EXE");
  EXPECT_EQ(entries[1].bytes, later_b);
  EXPECT_EQ(entries[2].name, "Readme.txt");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], (Box{u"以下文件无法备份, 保持原样:\n\\Storage\\b.exe", MB_OK}));
  EXPECT_EQ(boxes[1].style, MB_ICONINFORMATION);
}

TEST_F(StartCommandTest, FailedCopyOverAnEarlierRowsCopyLeavesBothRowsUnpacked) {
  // The second row's copy takes the first row's copy path by rename, then the folder's sync
  // fails: that copy is a failure, and the copy made for the first row is gone with it.
  class FolderSyncFailsAfterSecondCopy : public HostOpObserver {
   public:
    FolderSyncFailsAfterSecondCopy() { SetHostOpObserverForTesting(this); }
    ~FolderSyncFailsAfterSecondCopy() override { SetHostOpObserverForTesting(nullptr); }
    int Allow(const HostOp& op) override {
      // Counts renames onto a copy named a.exe. The first sync after the second such rename fails
      // with EIO, and only that once, since refused_ counts up on the first refusal.
      if (op.kind == HostOpKind::Rename && std::string_view(op.name2) == "a.exe") ++renames_;
      return op.kind == HostOpKind::Sync && renames_ == 2 && !refused_++ ? EIO : 0;
    }
    void Done(const HostOp&) override {}

   private:
    int renames_ = 0;
    int refused_ = 0;
  };
  const std::string first = PackableBytes(9000, 10), second = PackableBytes(9500, 11);
  const Text first_path = AddFile(u"\\Storage\\a.exe", first);
  const Text second_path = AddFile(u"\\Storage Card\\a.exe", second);
  Script({FakeChooserOk(u"\\My Documents\\backup.zip")});
  {
    // The observer is set in its constructor and cleared in its destructor, so the fault applies
    // only to this Start.
    const FolderSyncFailsAfterSecondCopy fault;
    Start();
  }
  EXPECT_EQ(device.Read(first_path), first);
  EXPECT_EQ(device.Read(second_path), second);
  EXPECT_FALSE(device.Exists(u"\\My Documents\\backup.zip"));
  ASSERT_EQ(boxes.size(), 2u);
  // Both rows are named, in row order.
  EXPECT_EQ(boxes[0], (Box{u"以下文件无法备份, 保持原样:\n\\Storage\\a.exe\n\\Storage Card\\a.exe", MB_OK}));
  EXPECT_EQ(boxes[1].style, MB_ICONINFORMATION);
}

TEST_F(StartCommandTest, FileErrorEndsTheRunWithAMessageAndLeavesTheWorkFolder) {
  const std::string original = PackableBytes(9000, 9);
  AddFile(u"\\Storage\\a.exe", original);
  AddFile(u"\\Storage\\b.exe", PackableBytes(9000, 10));
  // The stale signal and the open handle make the run end with a file error box, followed by the
  // box giving the work folder that keeps the originals.
  device.Write(kPackerSignalPath, "from an earlier run\r\n");
  File holder;  // keeps the end signal from being deleted
  ASSERT_TRUE(holder.Open(kPackerSignalPath, FileAccess::Read, FileShare::ReadWrite, FileDisposition::OpenExisting));
  Script({kFakeChooserCancel});
  Start();
  EXPECT_EQ(boxes, (std::vector<Box>{{u"文件操作失败, 运行已中止:\n\\Temp\\wcetrace.log", MB_OK},
                                     {u"备份文件没有保存成功, 原始文件保存在:\n" + kWorkFolder, MB_OK}}));
  EXPECT_EQ(BusyCursorDepth(), 0);
  EXPECT_EQ(device.Read(kWorkFolder + u"\\a.exe"), original);
  // The error comes after the first row's size was shown (9000 / 1024 = 8.79 KB) but before its
  // packed size or the second row; the cursor is restored and the first copy kept.
  EXPECT_EQ(Cell(0, 1), u"8.79 KB");
  EXPECT_EQ(Cell(1, 1), u"");
  EXPECT_EQ(Cell(0, 2), u"");
}

}  // namespace
